#pragma once

#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <memory>

namespace kestrow {

// The person's settings of the session list, kept in the user defaults. Each is observed; a
// change writes its default. Main thread only.
class AppSettings {
public:
    static constexpr const char* foldsEarlierSessionsKey = "FoldsEarlierSessions";
    static constexpr const char* fadesIdleOpenSessionsKey = "FadesIdleOpenSessions";
    static constexpr const char* ordersOpenSessionsByActivityKey = "OrdersOpenSessionsByActivity";

    // Reads the stored values; a missing or mistyped one takes its default.
    explicit AppSettings(std::shared_ptr<UserDefaults> defaults);

    bool foldsEarlierSessions() const { return foldsEarlierSessions_.get(); }
    bool fadesIdleOpenSessions() const { return fadesIdleOpenSessions_.get(); }
    bool ordersOpenSessionsByActivity() const { return ordersOpenSessionsByActivity_.get(); }

    void setFoldsEarlierSessions(bool on);
    void setFadesIdleOpenSessions(bool on);
    // Writes the default, then tells `onOrdersOpenSessionsByActivityChange`.
    void setOrdersOpenSessionsByActivity(bool on);

    std::function<void(bool)> onOrdersOpenSessionsByActivityChange;

    // Where the settings are kept; the application's other remembered flags live beside them.
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
    Observable<bool> foldsEarlierSessions_{true};
    Observable<bool> fadesIdleOpenSessions_{false};
    Observable<bool> ordersOpenSessionsByActivity_{false};
};

}  // namespace kestrow
