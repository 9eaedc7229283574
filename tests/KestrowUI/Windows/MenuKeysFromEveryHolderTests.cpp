#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsWindow.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcutEvent>
#include <QVBoxLayout>

#include <set>

namespace kestrow::testing::appmodel {
namespace {

// Takes every shortcut the program's windows match before it reaches an item: it notes which
// item's key matched, and whether it matched one item alone, and runs nothing.
struct ShortcutWatch final : QObject {
    struct Match {
        QString item;
        bool ambiguous = false;
    };
    std::vector<Match> matched;

    ShortcutWatch() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Shortcut) return false;
        auto* action = qobject_cast<QAction*>(watched);
        matched.push_back({action ? action->text() : watched->metaObject()->className(),
                           static_cast<QShortcutEvent*>(event)->isAmbiguous()});
        return true;
    }
};

struct Key {
    const char* readme;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Whether the key is the whole application's, which every window of it takes, Settings too.
    bool everyWindow = false;
};

constexpr Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers commandWithExtra = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;

// The README's Keyboard table, as the keys are pressed.
const std::vector<Key> readmeKeys{
    {"Settings…", Qt::Key_Comma, command, true},
    {"Quit Moorwick", Qt::Key_Q, command, true},
    {"New Session…", Qt::Key_N, command},
    {"New File…", Qt::Key_N, commandWithExtra},
    {"Open File…", Qt::Key_P, command},
    {"Save", Qt::Key_S, command},
    {"Close File / Close Session View", Qt::Key_W, command},
    {"Undo", Qt::Key_Z, command},
    {"Redo", Qt::Key_Z, commandWithExtra},
    {"Cut", Qt::Key_X, command},
    {"Copy", Qt::Key_C, command},
    {"Paste", Qt::Key_V, command},
    {"Select All", Qt::Key_A, command},
    {"Find…", Qt::Key_F, command},
    {"Find and Replace…", Qt::Key_F, commandWithExtra},
    {"Find Next", Qt::Key_F3, Qt::NoModifier},
    {"Find Previous", Qt::Key_F3, Qt::ShiftModifier},
    {"Use Selection for Find", Qt::Key_E, command},
    {"Go to Line…", Qt::Key_L, command},
    {"Show All Sessions", Qt::Key_Backslash, command},
    {"Hide / Show Session List", Qt::Key_B, commandWithExtra},
    {"Hide / Show File Panel", Qt::Key_B, command},
    {"Hide / Show Hidden Files", Qt::Key_Period, command},
    {"Show Markdown Source / Preview", Qt::Key_V, commandWithExtra},
    {"Switch Between Editor and Terminal", Qt::Key_E, commandWithExtra},
    {"Reveal in File Panel", Qt::Key_J, commandWithExtra},
    {"Hide / Show Terminal", Qt::Key_T, commandWithExtra},
    {"New Terminal", Qt::Key_T, command},
    {"Bigger Text", Qt::Key_Plus, command},
    {"Bigger Text by =", Qt::Key_Equal, command},
    {"Smaller Text", Qt::Key_Minus, command},
    {"Default Text Size", Qt::Key_0, Qt::AltModifier},
    {"Arrange in Grid", Qt::Key_G, commandWithExtra},
    {"Session Switcher", Qt::Key_K, command},
    {"The first session", Qt::Key_1, Qt::AltModifier},
    {"Close Window", Qt::Key_W, commandWithExtra, true},
    {"Clear Scrollback", Qt::Key_K, commandWithExtra},
    {"Next Session", Qt::Key_BracketRight, command},
    {"Previous Session", Qt::Key_BracketLeft, command},
    {"Next Waiting Session", Qt::Key_J, command},
    {"Open in New Window", Qt::Key_O, command},
    {"Pin / Unpin", Qt::Key_P, commandWithExtra},
};

// Every key of the README's table, pressed while each holder of the keyboard has it (the
// session's terminal, a shell's, the editor, a text field of the window, a field of Settings),
// reaches the one item that holds it, and nothing else: no holder takes it for a binding of its
// own, no two items hold it at once. Settings, a window of its own, takes the whole
// application's keys. The items are enabled for the press and run nothing: whether an item may
// act is the menu state's, tested with it.
TEST(MenuKeys, EveryKeyOfTheTableReachesItsItemFromEveryHolderOfTheKeyboard) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a"), b = summaryOf("claude:b");
    f.openSessions->append({a, b});
    model->windowSessions().open(a, false);

    QMainWindow window;
    MenuBar::Hooks hooks;
    hooks.closeWindow = [] {};
    hooks.quit = [] {};
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, hooks);
    auto* root = new QWidget;
    auto* terminal = new KestrowTerminalView(root);
    auto* shell = new KestrowTerminalView(root);
    auto* editor = new EditorTextView(root);
    editor->setPlainText("one\ntwo\n");
    auto* field = new QLineEdit(root);
    auto* layout = new QVBoxLayout(root);
    for (QWidget* each : std::vector<QWidget*>{terminal, shell, editor, field}) layout->addWidget(each);
    window.setCentralWidget(root);
    window.resize(700, 600);
    window.show();

    TempDir folder{"menu-keys-settings"};
    ManualAwaitableClock clock;
    SettingsWindow settings({std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>(), folder.path()), {}, {},
                             &clock, folder.path().string(), {}});
    MenuBar::installApplicationKeys(settings, hooks);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().recentNames.size() == 2; }, 10000));

    const auto settle = [] {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    };
    const auto holding = [&](QWidget* holder) {
        holder->window()->show();
        holder->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(holder->window())) return false;
        holder->setFocus(Qt::OtherFocusReason);
        if (!QTest::qWaitFor([&] { return holder->hasFocus(); }, 5000)) return false;
        settle();
        // Enabled for the press: the items are drawn again only on a later turn.
        for (QAction* action : holder->window()->findChildren<QAction*>()) action->setEnabled(true);
        return true;
    };
    // Whatever of Settings takes the keyboard as it opens.
    settings.present();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QWidget* settingsField = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (settingsField = settings.focusWidget()) != nullptr; }, 5000));
    const std::vector<std::pair<const char*, QWidget*>> holders{
        {"terminal", terminal}, {"shell", shell}, {"editor", editor}, {"text field", field}, {"Settings", settingsField}};
    ShortcutWatch watch;
    for (const auto& [name, holder] : holders) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(holding(holder)) << "no keyboard in the " << name;
        const bool isSettings = holder == settingsField;
        for (const Key& key : readmeKeys) {
            if (isSettings && !key.everyWindow) continue;
            ASSERT_TRUE(holder->hasFocus()) << "before " << key.readme << " the keyboard left for " << QApplication::focusWidget();
            watch.matched.clear();
            QTest::keyClick(holder, key.key, key.modifiers);
            ASSERT_EQ(watch.matched.size(), 1u) << key.readme << " reached no item, or more than one";
            EXPECT_FALSE(watch.matched[0].ambiguous) << key.readme << " is held by two items, so neither acts";
        }
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
