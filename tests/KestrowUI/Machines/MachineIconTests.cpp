#include "KestrowUI/Machines/MachineIcon.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// Looking a view's computer icon up by its type finds the icon, not whichever label comes first
// (a view's title before its icon, or a label that happens to carry the icon's name).
TEST(MachineIcon, IsFoundAmongLabelsByItsOwnType) {
    QWidget row;
    auto* title = new QLabel("app", &row);
    title->setObjectName("machineIcon");
    auto* icon = new MachineIcon(10, false, &row);
    EXPECT_EQ(row.findChild<MachineIcon*>(), icon);
    EXPECT_EQ(row.findChild<MachineIcon*>("machineIcon"), icon);
    EXPECT_EQ(row.findChildren<MachineIcon*>(), QList<MachineIcon*>{icon});
}

}  // namespace
}  // namespace kestrow::testing
