#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrow {

// SIGTERM and SIGINT as quit requests: the handler only writes the signal's number into a pipe,
// and the event loop reads it on the main thread, where the quit guard takes it like any other
// request to quit. One instance per process; it takes both signals over while it lives and puts
// the default handling back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signal);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrow
