/*
 * Hands the frame keeper the model's own observables by mutable reference, so both sides work on
 * the same values and nothing has to be copied back.
 */
#include "KestrowUI/App/AppModelWindowFrameHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

// Held by reference because the model owns this host; a shared_ptr here would keep the model alive
// for good.
AppModelWindowFrameHost::AppModelWindowFrameHost(AppModel& model) : model_(model) {}

Observable<bool>& AppModelWindowFrameHost::placementIsKnown() { return model_.placementKnown; }

Observable<std::optional<std::string>>& AppModelWindowFrameHost::frameToApply() { return model_.frameToRestore; }

Observable<std::optional<FrameRequest>>& AppModelWindowFrameHost::arrangementToApply() { return model_.frameToArrange; }

Observable<std::optional<std::string>>& AppModelWindowFrameHost::windowFrame() { return model_.frame; }

void AppModelWindowFrameHost::saveWindowState() { model_.saveWindowState(); }

}  // namespace kestrow
