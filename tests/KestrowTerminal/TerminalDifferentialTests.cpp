// The emulator against a real reference: the same bytes go to our emulator and to a tmux pane,
// and the two screens must agree in text, soft wraps, cursor, screen and attributes.

#include "KestrowBase/Text.h"
#include "KestrowTerminal/TerminalEmulator.h"
#include "tests/support/TmuxHarness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using testing::TmuxHarness;

struct Style {
    TerminalColor foreground;
    TerminalColor background;
    bool bold = false;
    bool faint = false;
    bool italic = false;
    bool blink = false;
    bool inverse = false;
    bool strike = false;
    TerminalUnderline underline = TerminalUnderline::none;
    bool operator==(const Style&) const = default;
};

struct StyledCharacter {
    std::string text;
    Style style;
    bool operator==(const StyledCharacter&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TerminalColor& color) {
    switch (color.kind) {
    case TerminalColor::Kind::standard:
        return out << "default";
    case TerminalColor::Kind::indexed:
        return out << "#" << static_cast<int>(color.index);
    case TerminalColor::Kind::rgb:
        return out << "rgb(" << static_cast<int>(color.red()) << "," << static_cast<int>(color.green) << ","
                   << static_cast<int>(color.blue) << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const StyledCharacter& character) {
    const auto& style = character.style;
    out << "'" << character.text << "' fg " << style.foreground << " bg " << style.background;
    out << (style.bold ? " bold" : "") << (style.faint ? " faint" : "") << (style.italic ? " italic" : "")
        << (style.blink ? " blink" : "") << (style.inverse ? " inverse" : "") << (style.strike ? " strike" : "");
    if (style.underline != TerminalUnderline::none) {
        out << " underline " << static_cast<int>(style.underline);
    }
    return out;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

int parameterAt(const std::vector<std::string>& parameters, std::size_t index) {
    return index < parameters.size() && !parameters[index].empty() ? std::stoi(parameters[index]) : 0;
}

// Reads one SGR sequence of tmux's capture into the style.
void applyCapturedRendition(const std::string& parameterText, Style& style) {
    std::vector<std::string> parameters;
    std::stringstream stream(parameterText);
    for (std::string part; std::getline(stream, part, ';');) {
        parameters.push_back(part);
    }
    if (parameters.empty()) {
        parameters.push_back("0");
    }
    for (std::size_t index = 0; index < parameters.size(); ++index) {
        const std::string& part = parameters[index];
        if (part.rfind("4:", 0) == 0) {
            const int kind = std::stoi(part.substr(2));
            style.underline = kind == 0 ? TerminalUnderline::none : kind == 2 ? TerminalUnderline::doubled
                              : kind == 3                        ? TerminalUnderline::curly
                                                                 : TerminalUnderline::single;
            continue;
        }
        const int value = parameterAt(parameters, index);
        const auto extendedColor = [&]() {
            const int kind = parameterAt(parameters, index + 1);
            if (kind == 5) {
                index += 2;
                return TerminalColor::indexed(static_cast<std::uint8_t>(parameterAt(parameters, index)));
            }
            index += 4;
            return TerminalColor::rgb(static_cast<std::uint8_t>(parameterAt(parameters, index - 2)),
                                      static_cast<std::uint8_t>(parameterAt(parameters, index - 1)),
                                      static_cast<std::uint8_t>(parameterAt(parameters, index)));
        };
        if (value == 0) {
            style = Style{};
        } else if (value == 1) {
            style.bold = true;
        } else if (value == 2) {
            style.faint = true;
        } else if (value == 3) {
            style.italic = true;
        } else if (value == 4) {
            style.underline = TerminalUnderline::single;
        } else if (value == 5) {
            style.blink = true;
        } else if (value == 7) {
            style.inverse = true;
        } else if (value == 9) {
            style.strike = true;
        } else if (value == 22) {
            style.bold = style.faint = false;
        } else if (value == 23) {
            style.italic = false;
        } else if (value == 24) {
            style.underline = TerminalUnderline::none;
        } else if (value == 25) {
            style.blink = false;
        } else if (value == 27) {
            style.inverse = false;
        } else if (value == 29) {
            style.strike = false;
        } else if (value >= 30 && value <= 37) {
            style.foreground = TerminalColor::indexed(static_cast<std::uint8_t>(value - 30));
        } else if (value >= 90 && value <= 97) {
            style.foreground = TerminalColor::indexed(static_cast<std::uint8_t>(value - 90 + 8));
        } else if (value >= 40 && value <= 47) {
            style.background = TerminalColor::indexed(static_cast<std::uint8_t>(value - 40));
        } else if (value >= 100 && value <= 107) {
            style.background = TerminalColor::indexed(static_cast<std::uint8_t>(value - 100 + 8));
        } else if (value == 38) {
            style.foreground = extendedColor();
        } else if (value == 48) {
            style.background = extendedColor();
        } else if (value == 39) {
            style.foreground = TerminalColor::standard();
        } else if (value == 49) {
            style.background = TerminalColor::standard();
        } else if (value == 58) {
            extendedColor();  // underline colour: not compared
        }
    }
}

// tmux's `capture-pane -e` output as characters with their styles, one list per row. The style
// carries on from row to row, as tmux writes it.
std::vector<std::vector<StyledCharacter>> parseCapturedAttributes(const std::string& captured) {
    std::vector<std::vector<StyledCharacter>> rows;
    Style style;
    for (const auto& line : splitLines(captured)) {
        std::vector<StyledCharacter> row;
        std::string text;
        const auto flushText = [&] {
            const auto boundaries = text::graphemeBoundaries(text);
            for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
                row.push_back({text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]), style});
            }
            text.clear();
        };
        for (std::size_t index = 0; index < line.size();) {
            if (line[index] == '\x1b' && index + 1 < line.size() && line[index + 1] == '[') {
                const std::size_t end = line.find('m', index);
                flushText();
                applyCapturedRendition(line.substr(index + 2, end - index - 2), style);
                index = end + 1;
            } else {
                text += line[index++];
            }
        }
        flushText();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<StyledCharacter> styledCharacters(const TerminalEmulator& terminal, int row) {
    std::vector<StyledCharacter> characters;
    for (const auto& cell : terminal.screenLine(row).cells) {
        if (cell.width == 0) {
            continue;
        }
        Style style;
        style.foreground = cell.foreground;
        style.background = cell.background;
        style.bold = cell.has(TerminalCell::bold);
        style.faint = cell.has(TerminalCell::faint);
        style.italic = cell.has(TerminalCell::italic);
        style.blink = cell.has(TerminalCell::blink);
        style.inverse = cell.has(TerminalCell::inverse);
        style.strike = cell.has(TerminalCell::strike);
        style.underline = cell.underline();
        characters.push_back({terminal.cellText(cell), style});
    }
    return characters;
}

// Feeds the bytes to both and compares everything a user would see.
void expectSameScreen(int columns, int rows, const std::string& bytes, const std::string& name) {
    SCOPED_TRACE(name);
    TmuxHarness tmux(columns, rows);
    tmux.showBytes(bytes);
    TerminalEmulator terminal(columns, rows);
    terminal.write(bytes);

    const auto snapshot = terminal.snapshot();
    const auto reference = splitLines(tmux.capturePane());
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        EXPECT_EQ(snapshot.lines[static_cast<std::size_t>(row)].text, withoutTrailingSpaces(reference[static_cast<std::size_t>(row)]))
            << "text of row " << row;
    }

    std::vector<std::string> joined;
    for (const auto& line : splitLines(terminal.screenText())) {
        joined.push_back(withoutTrailingSpaces(line));
    }
    std::vector<std::string> referenceJoined;
    for (const auto& line : splitLines(tmux.capturePane(false, true))) {
        referenceJoined.push_back(withoutTrailingSpaces(line));
    }
    while (!joined.empty() && joined.back().empty()) {
        joined.pop_back();
    }
    while (!referenceJoined.empty() && referenceJoined.back().empty()) {
        referenceJoined.pop_back();
    }
    EXPECT_EQ(joined, referenceJoined) << "lines joined at their soft wraps";

    const auto styled = parseCapturedAttributes(tmux.capturePane(true));
    for (int row = 0; row < rows; ++row) {
        const auto ours = styledCharacters(terminal, row);
        const auto& theirs = styled.at(static_cast<std::size_t>(row));
        for (std::size_t index = 0; index < theirs.size() && index < ours.size(); ++index) {
            EXPECT_EQ(ours[index], theirs[index]) << "row " << row << ", character " << index;
        }
        // What tmux leaves out at the end of a row is blank with us too.
        for (std::size_t index = theirs.size(); index < ours.size(); ++index) {
            EXPECT_EQ(ours[index].text, " ") << "row " << row << ", character " << index;
        }
    }

    // After the last column tmux puts the cursor one past it; we keep it on the last column with
    // the wrap pending, as xterm does.
    const auto cursor = terminal.cursor();
    const int referenceColumn = std::min(std::stoi(tmux.format("#{cursor_x}")), columns - 1);
    EXPECT_EQ(fmt::format("{},{}", cursor.column, cursor.row), fmt::format("{},{}", referenceColumn, tmux.format("#{cursor_y}")))
        << "cursor";
    EXPECT_EQ(terminal.isAlternateScreen(), tmux.format("#{alternate_on}") == "1") << "alternate screen";
}

TEST(TerminalDifferential, PlainText) {
    expectSameScreen(20, 6, "hello\r\nworld\r\n\tx\ty\r\nback\bX\r\nbell\x07 and\x0e shift\x0f", "plain text");
}

TEST(TerminalDifferential, WideCharactersEmojiAndCombiningMarks) {
    expectSameScreen(12, 6,
                     "a\xe7\x95\x8c" "b\xf0\x9f\x98\x80" "c\r\n"                  // CJK and an emoji
                     "e\xcc\x81 n\xcc\x83 a\xcc\x8a\r\n"                            // combining marks
                     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\r\n"  // a row of wide characters
                     "12345678901\xe7\x95\x8c\r\n"                                  // a wide character that does not fit
                     "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x9c\x85",            // box drawing and a wide symbol
                     "wide and combining");
}

// Marks of East Asian width W (the voiced marks of decomposed kana, as names copied from a Mac
// are written, and the ideographic tone marks) and marks newer than the emulator library's
// tables take no column in tmux: the rest of the row stays where tmux has it.
TEST(TerminalDifferential, CombiningMarksTakeNoColumnOfTheirOwn) {
    expectSameScreen(12, 5,
                     "\xe3\x81\x8b\xe3\x82\x99" "x\xe3\x81\xaf\xe3\x82\x9a" "y\r\n"  // か U+3099, は U+309A
                     "a\xe3\x80\xac" "b\xe3\x80\xaa\xcc\x81" "c\r\n"                 // U+302C, U+302A then U+0301
                     "e\xe1\xaa\xb0" "f\xe1\xb7\x80" "g\r\n"                         // U+1AB0, U+1DC0
                     "0123456789a\xe3\x82\x99\xe3\x80\xac" "b\r\n"                  // on the last column
                     "\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8b\xe3\x82\x99" "|",
                     "marks of width W and marks the library does not know");
}

TEST(TerminalDifferential, LineWrapAtTheLastColumn) {
    expectSameScreen(10, 8,
                     "0123456789\r\n"          // exactly full, then a hard break
                     "0123456789A\r\n"         // one over
                     "abcdefghijklmnopqrstuvwxyz0123\r\n"  // three rows
                     "0123456789\rz"           // back to the start of a full row
                     "\r\nxyz\r\n"
                     "abcdefgh\x1b[6;10H\xe4\xb8\xadz",  // a wide character that does not fit where the cursor went
                     "wrap");
}

TEST(TerminalDifferential, ScrollRegions) {
    expectSameScreen(12, 8,
                     "top\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nbottom"
                     "\x1b[3;6r\x1b[6;1H\nnew-a\nnew-b"  // scrolling inside rows 3 to 6
                     "\x1b[3;1H\x1bMrev"                 // reverse index at the top of the region
                     "\x1b[2S\x1b[1T"                    // scroll up and down
                     "\x1b[4;1H\x1b[L\x1b[M\x1b[2L"      // insert and delete lines
                     "\x1b[r\x1b[8;1H\nafter",           // the whole screen again
                     "scroll regions");
}

TEST(TerminalDifferential, AlternateScreen) {
    const std::string primary = "main screen\r\nprompt$ ";
    const std::string alternate = "\x1b[?1049h\x1b[H\x1b[2J\x1b[7mfull screen\x1b[0m\x1b[5;3Hmenu";
    expectSameScreen(20, 6, primary + alternate, "on the alternate screen");
    expectSameScreen(20, 6, primary + alternate + "\x1b[?1049l", "back on the main screen");
}

TEST(TerminalDifferential, CursorMovement) {
    expectSameScreen(20, 8,
                     "\x1b[3;5Ha\x1b[2Ab\x1b[3Bc\x1b[4Cd\x1b[6De"  // CUP CUU CUD CUF CUB
                     "\x1b[10Gf\x1b[2dg\x1b[2Eh\x1b[1Fi"           // CHA VPA CNL CPL
                     "\x1b[7;7fj\x1b" "7\x1b[1;1Hk\x1b" "8l"       // HVP, save and restore
                     "\x1b[8;1H\x1b[3g\x1b[4G\x1bH\x1b[1G\tm\x1b[99;99Hn"  // tab stops, moves clamped at the edges
                     ,
                     "cursor movement");
}

TEST(TerminalDifferential, Erase) {
    expectSameScreen(16, 7,
                     "line one here\r\nline two here\r\nline three\r\nline four\r\nline five\r\nline six\r\nseven"
                     "\x1b[1;6H\x1b[K\x1b[2;6H\x1b[1K\x1b[3;1H\x1b[2K"  // erase in line
                     "\x1b[4;3H\x1b[41m\x1b[3X\x1b[0m\x1b[5;2H\x1b[2P\x1b[6;2H\x1b[3@"  // erase, delete and insert characters
                     "\x1b[44m\x1b[7;3H\x1b[K\x1b[0m"                  // erase with a background colour
                     "\x1b[4;8H\x1b[1J",                                 // erase above
                     "erase");
    expectSameScreen(16, 4, "aaaa\r\nbbbb\r\ncccc\r\ndddd\x1b[2;3H\x1b[0J\x1b[1;1H\x1b[2J", "erase the display");
}

TEST(TerminalDifferential, ColoursAndAttributes) {
    std::string bytes;
    const std::vector<std::string> renditions = {
        "1", "2", "3", "4", "4:3", "21", "5", "7", "9", "1;2", "31", "91", "42", "102", "38;5;200", "48;5;17",
        "38;2;10;20;30", "48;2;200;100;50", "1;3;4;31;44", "7;32", "22", "4;24", "3;23",
    };
    for (std::size_t index = 0; index < renditions.size(); ++index) {
        bytes += fmt::format("\x1b[{}m{}\x1b[0m", renditions[index], static_cast<char>('A' + index));
        if (index % 8 == 7) {
            bytes += "\r\n";
        }
    }
    bytes += "\r\n\x1b[1;31mbold red\x1b[22m red\x1b[39m plain \x1b[7minverse\x1b[27m \x1b[2;3mfaint italic";
    expectSameScreen(40, 6, bytes, "colours and attributes");
}

// What a full-screen program sends as it redraws: clears, boxes, colours, a status line,
// partial updates in place, a scrolling log inside a region.
std::string fullScreenRedrawStream(int columns, int rows, int frames) {
    std::mt19937 random(1234);
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    std::string out = "\x1b[?1049h\x1b[?25l";
    for (int frame = 0; frame < frames; ++frame) {
        if (frame % 10 == 0) {
            out += "\x1b[H\x1b[2J";
            out += "\x1b[1;1H\xe2\x94\x8c";
            for (int column = 2; column < columns; ++column) {
                out += "\xe2\x94\x80";
            }
            out += "\xe2\x94\x90";
            for (int row = 2; row < rows - 1; ++row) {
                out += fmt::format("\x1b[{};1H\xe2\x94\x82\x1b[{};{}H\xe2\x94\x82", row, row, columns);
            }
        }
        out += fmt::format("\x1b[2;{}r\x1b[{};2H", rows - 6, rows - 6);
        for (int line = 0; line < 1 + pick(3); ++line) {
            out += fmt::format("\n\x1b[{}mlog {} \xe2\x86\x92 item {}\x1b[0m\x1b[K", 31 + pick(7), frame, pick(1000));
        }
        out += "\x1b[r";
        for (int update = 0; update < 4; ++update) {
            const int row = rows - 5 + pick(3);
            const int column = 2 + pick(columns - 20);
            out += fmt::format("\x1b[{};{}H\x1b[{};{}m{:>6}%\x1b[0m \xe7\x95\x8c", row, column, 1 + pick(2), 90 + pick(8), pick(100));
        }
        out += fmt::format("\x1b[{};1H\x1b[7m frame {} \x1b[27m\x1b[38;5;{}m {}\x1b[0m\x1b[K", rows, frame, 16 + pick(200),
                           std::string(static_cast<std::size_t>(pick(20)), '#'));
    }
    out += fmt::format("\x1b[?25h\x1b[{};{}H", rows - 2, 5);
    return out;
}

TEST(TerminalDifferential, BurstOfAFullScreenRedraw) {
    expectSameScreen(60, 20, fullScreenRedrawStream(60, 20, 120), "full-screen redraw");
}

}  // namespace
}  // namespace kestrow
