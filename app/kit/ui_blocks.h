// For the start-up measurement of moves after the first frame: with
// KIRAVO_UI_BLOCKS set, how long the UI thread goes without coming back to
// its event loop. A precise timer ticks every 2 ms on the UI thread and the
// longest gap between two ticks is noted: the longest single block plus at
// most one interval. Each gap also says how much of it the UI thread ran
// (its own CPU time): a block that ran throughout is work, one that mostly
// did not is a wait (a lock, the disk, a busy machine's scheduler).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class UiBlockWatch : public QObject {
public:
    // Whether KIRAVO_UI_BLOCKS asks for it.
    static bool asked();
    UiBlockWatch();
    // Starts watching (again), from now.
    void start();
    // Prints "ui-longest-block <ms> <ms of it running>" and "ui-watched <ms>"
    // (how long it watched) on standard output, and stops.
    void report();

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longest_ = 0;
    qint64 longestCpu_ = 0;
};
