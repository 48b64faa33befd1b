#pragma once

#include "PodSimulator.h"

#include <QObject>

namespace podsim {

// The simulator for the Qt tests: on the application's own loop (Qt's, through QtEventLoop),
// with its events as signals, so that a test can wait for one with QSignalSpy or connect to it
// with a context object that ends the connection.
class QtPodSimulator : public QObject, public PodSimulator
{
    Q_OBJECT

public:
    QtPodSimulator(int fd, PodOptions options = {}, QObject* parent = nullptr);
    explicit QtPodSimulator(Pty& pty, PodOptions options = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void bytesReceived();
    void programModeChanged(bool inProgramMode);
    void versionQueried();
    void recordReceived(int recordNumber);
    void startCommandReceived();
    void errorReportSent();
    void finalChecksumSent();
    void burnFinished();
    void hungUp();

private:
    void forwardEvents();
};

} // namespace podsim
