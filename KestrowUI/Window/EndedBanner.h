#pragma once

#include "KestrowModel/ExitStatus.h"

#include <QFrame>

#include <string>

class QLabel;

namespace kestrow {

// The bar above a session whose program has ended: how it ended, worded for the person.
class EndedBanner : public QFrame {
    Q_OBJECT

public:
    explicit EndedBanner(QWidget* parent = nullptr);
    void show(const ExitStatus& status, bool stopAsked);

    // A stop the person asked for reads as stopped, whatever signal ended the program.
    static std::string text(const ExitStatus& status, bool stopAsked);

private:
    QLabel* label_ = nullptr;
};

}  // namespace kestrow
