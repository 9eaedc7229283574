#pragma once

#include <QObject>

#include <functional>

namespace kestrow {

// Tells `woke` each time this computer comes back from sleep: logind's PrepareForSleep(false) on
// the system bus. Without a system bus nothing is ever told. Main thread only.
class SystemWakeWatch : public QObject {
    Q_OBJECT
public:
    SystemWakeWatch(std::function<void()> woke, QObject* parent);

private slots:
    void prepareForSleep(bool sleeping);

private:
    std::function<void()> woke_;
};

}  // namespace kestrow
