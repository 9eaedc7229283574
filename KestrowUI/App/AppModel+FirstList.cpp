#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::beginFirstList() {
    // The store takes tens of milliseconds to read a long list, and the window's views take about
    // as long to make: the sidebar's browser, the first of those start() starts, is set off alone
    // before them. start() finds it following and leaves it so, starting the others after it.
    browser.start();
}

}  // namespace kestrow
