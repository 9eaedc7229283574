#pragma once

#include "KestrowUI/Window/RootView.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <QMainWindow>

namespace kestrow::testing::appmodel {

// A main window over a model of the fixture (or the one given), shown and restored.
struct Window {
    explicit Window(Fixture& f, std::shared_ptr<AppModel> made = nullptr) : model(made ? std::move(made) : f.model()) {
        view = new RootView(model->rootViewHost(), nullptr, &frame);
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    }
    void settle() {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    RootView* view = nullptr;
};

}  // namespace kestrow::testing::appmodel
