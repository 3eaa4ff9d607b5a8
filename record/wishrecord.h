#pragma once

#include "record/lines.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// The record of the wishes: the lines they write, and for each line the call that wrote it: its
// procedure, its level in its run, the run, the run that run was started in, and whether that call
// is still active. From it come the German texts of the lines, of where each comes from, and of
// the news a screen reader is told.
//
// Storage stays small however long the endless wish runs: a line is four bytes, its kind and its
// number. The rest follows from how a run writes: each line comes from a call one level deeper
// than the line before it in the same run, so a stretch of lines of one run needs only its first
// row and level. A new stretch begins with each run and wherever a nested run interrupted one.
class WishRecord
{
public:
    // A click starts a run inside whatever run is waiting in its pause; it ends when its handler
    // returns.
    void beginRun(Wish wish);
    void endRun();
    // The calls of the run that runs now. A call that was given an argument passes it, so that
    // it is named with it wherever it is named.
    void enterCall()
    {
        Run &run = runs_[active_.back()];
        run.deepest = std::max(run.deepest, ++run.depth);
    }
    void enterCall(qint32 argument)
    {
        enterCall();
        runs_[active_.back()].arguments.push_back(argument);
    }
    void leaveCall()
    {
        Run &run = runs_[active_.back()];
        // The calls of one run are all of one wish: all with an argument or none.
        if (!run.arguments.empty())
            run.arguments.pop_back();
        --run.depth;
    }
    // A call that found no room on the stack leaves without ever having been active.
    void refuseCall();
    // The active calls of one wish, or of both, over all runs.
    int activeCalls(std::optional<Wish> wish = std::nullopt) const;

    // Written by the run that runs now.
    void append(WishLine line, qint32 number);
    int lineCount() const { return int(lines_.size()); }
    QString text(int row) const;

    // Where a line comes from, in German, for its tooltip and for a screen reader.
    QString origin(int row) const;

    // News of the run that runs now, in German, for a screen reader: that it began (and in which
    // pause of which run), how far it is, and, before it ends, that it ends and where the run it
    // was started in goes on.
    QString runBegins() const;
    QString runProgress() const;
    QString runEnds() const;
    // What a close request comes to, for a screen reader: the program ends once control is back
    // in its main loop, so a running bounded wish finishes first and an endless one never does.
    // Empty at rest, where it ends at once.
    QString closeNews() const;
    // The active calls of each wish and how much of the stack is in use, for the list's tooltip.
    QString callDepth(std::size_t stackUsed, std::size_t stackSize) const;
    // The row of the first line of the run that runs now.
    int runFirstRow() const { return int(runs_[active_.back()].firstRow); }

private:
    struct Line
    {
        qint32 kind : 4;
        qint32 number : 28;
    };
    static_assert(sizeof(Line) == 4);

    struct Stretch
    {
        quint32 firstRow;
        quint32 run; // index into runs_
        quint32 firstLevel;
    };

    struct Run
    {
        quint32 parent = 0;      // index into runs_ plus one; 0 for a run started at rest
        quint32 parentLevel = 0; // the level of the parent's call that was pausing
        std::optional<qint32> parentArgument; // that call's argument, if it was given one
        quint32 firstRow = 0;
        quint32 depth = 0;   // its active calls; the handler is level 0
        quint32 deepest = 0; // the most calls it has had active at once
        Wish wish = Wish::Endless;
        bool ended = false;
        std::vector<qint32> arguments;        // of its active calls that were given one, innermost last
        std::optional<qint32> refusedArgument; // of the call that found no room on the stack
    };

    static QString procedure(const Run &run, WishLine line, qint32 number, quint32 level);
    static QString callName(const Run &run, quint32 level, std::optional<qint32> argument);
    // The call a run was started in the pause of.
    QString pausedCall(const Run &run) const;

    std::deque<Line> lines_;
    std::vector<Stretch> stretches_;
    std::vector<Run> runs_;
    std::vector<quint32> active_; // the runs inside each other, innermost last
};
