#pragma once

// The terminal benchmarks' workloads: 100 MB of output fed in 4 KiB reads, as a pseudo-terminal
// delivers it: coloured `ls -lR` lines, and the redraw stream of a full-screen program.

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t totalBytes = 100u * 1024 * 1024;
constexpr std::size_t readSize = 4096;
constexpr int columns = 160;
constexpr int rows = 50;

std::string lsStyleOutput(std::size_t size) {
    std::mt19937 random(7);
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    const char* names[] = {"README.md", "main.cpp", "CMakeLists.txt", "build", "src", "include", "Makefile", "notes.txt"};
    std::string out;
    while (out.size() < size) {
        if (pick(40) == 0) {
            out += fmt::format("\r\n./project/module{}/src:\r\ntotal {}\r\n", pick(100), pick(10000));
        }
        const bool folder = pick(4) == 0;
        out += fmt::format("{}rwxr-xr-x {:>2} user group {:>8} Mar {:>2} 12:{:02} ", folder ? 'd' : '-', 1 + pick(9), pick(1000000),
                           1 + pick(28), pick(60));
        out += folder ? "\x1b[01;34m" : (pick(3) == 0 ? "\x1b[01;32m" : "\x1b[0m");
        out += fmt::format("{}{}\x1b[0m\r\n", names[pick(8)], pick(10) == 0 ? "-with-a-rather-long-name-that-goes-on" : "");
    }
    return out;
}

std::string fullScreenOutput(std::size_t size) {
    std::mt19937 random(11);
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    std::string out = "\x1b[?1049h";
    int frame = 0;
    while (out.size() < size) {
        out += "\x1b[H";
        for (int row = 1; row <= rows; ++row) {
            out += fmt::format("\x1b[{};1H\x1b[{};{}m", row, 30 + pick(8), 40 + pick(8));
            for (int column = 0; column < columns; column += 8) {
                out += fmt::format("{:>7} ", pick(100000));
            }
            out += "\x1b[0m\x1b[K";
        }
        out += fmt::format("\x1b[{};1H\x1b[7m frame {} \x1b[0m", rows, ++frame);
    }
    return out;
}

// Lines of 75 columns of text that is not ASCII, as an agent writing another language prints it:
// each line is the given characters (one cell each, or two for wide ones) picked at random.
std::string textLines(std::size_t size, const std::vector<std::string>& characters, int cellsEach) {
    std::mt19937 random(13);
    std::string out;
    while (out.size() < size) {
        for (int column = 0; column + cellsEach <= 75; column += cellsEach) {
            out += characters[random() % characters.size()];
        }
        out += "\r\n";
    }
    return out;
}

// The texts after the two above: precomposed Latin, precomposed kana, Latin letters each with a
// combining acute, decomposed kana (each with U+3099) and box drawing.
constexpr int firstText = 2;
constexpr const char* textNames[] = {"precomposed Latin", "precomposed kana", "Latin with combining acute", "decomposed kana",
                                     "box drawing"};

const std::string& workload(int kind) {
    static const std::string ls = lsStyleOutput(4u * 1024 * 1024);
    static const std::string screen = fullScreenOutput(4u * 1024 * 1024);
    static const std::string latin = textLines(4u * 1024 * 1024, {"é", "à", "ü", "ö", "ç", "ñ", "ê", "ß", "å", "ø"}, 1);
    static const std::string kana = textLines(4u * 1024 * 1024, {"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ", "だ", "ば", "ぱ"}, 2);
    static const std::string acute = textLines(4u * 1024 * 1024, {"a\u0301", "e\u0301", "i\u0301", "o\u0301", "u\u0301", "y\u0301"}, 1);
    static const std::string decomposed =
        textLines(4u * 1024 * 1024, {"か\u3099", "き\u3099", "く\u3099", "け\u3099", "こ\u3099", "さ\u3099", "し\u3099", "た\u3099", "は\u3099"}, 2);
    static const std::string box = textLines(4u * 1024 * 1024, {"─", "│", "┌", "┐", "└", "┘", "├", "┤", "┬", "┴", "┼", "═", "║", "█", "▒"}, 1);
    const std::string* all[] = {&ls, &screen, &latin, &kana, &acute, &decomposed, &box};
    return *all[kind];
}

template <class Feed>
void feedHundredMegabytes(const std::string& data, Feed&& feed) {
    std::size_t fed = 0;
    while (fed < totalBytes) {
        for (std::size_t offset = 0; offset < data.size() && fed < totalBytes; offset += readSize) {
            const std::size_t length = std::min(readSize, data.size() - offset);
            feed(data.data() + offset, length);
            fed += length;
        }
    }
}

}  // namespace
