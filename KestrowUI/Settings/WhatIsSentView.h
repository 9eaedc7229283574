#pragma once

#include "KestrowModel/UsageReport.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrow {

class AppUpdates;

// Lists, with their current values, what an update check sends and what the weekly usage report
// adds, as the counters would make them now. Opened over the settings or over the usage question;
// Done (Return) and Escape close it. Main thread.
class WhatIsSentView final : public QDialog {
public:
    explicit WhatIsSentView(std::shared_ptr<AppUpdates> updates, QWidget* parent = nullptr);

    static constexpr int width = 540;
    static std::string everyCheckNote(const UsageReport& report, bool checksAutomatically, bool sharing);
    static std::string weeklyNote(bool sharing, bool checksAutomatically);
    // The sent form of a parameter: its name and value joined by "=".
    static std::string sentForm(const UsageReport::Parameter& parameter);

private:
    void render();

    std::shared_ptr<AppUpdates> updates_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
};

}  // namespace kestrow
