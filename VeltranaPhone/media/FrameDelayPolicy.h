#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace veltrana {

// How many pictures an AV1 decoder may have in flight: 1 (each unit decoded before the next goes
// in, the picture out after its own decode time) or 2 (frame threads work on two units at once;
// a picture comes out when the unit after the next goes in, two frame times after its own).
// Two keeps up where one picture's decode takes longer than the spacing of the units (one tile:
// tile threads cannot split it), at the cost of that latency; so two is chosen only while one
// does worse: its units take longer than their spacing on average, so the queue before the
// decoder grows without end, or its pictures, with their waits behind slow units, come out later
// on average than two spacings. A few slow units on a busy machine are ridden out by the queue
// and cost a few pictures a few milliseconds; two would cost every picture a frame or more.
// At two the decode time of one unit alone is not seen: now and then, one is tried again (the
// machine may have calmed down, or the stream changed), less often after each try that fails.
// How soon depends on why one was left: after a stall (units that kept the pace on average, but
// pictures late behind a slow few), soon; after units slower than their spacing (a one-tile
// stream on a machine whose one core cannot decode a frame in a frame time), only after a long
// while, since each failed try costs the stream a key frame and its pictures a wait, and a load
// that slows every unit lasts; or at once when the sender's spacing has grown past what one took.
// The decoder takes a new delay only at a key frame, so the policy says what it wants and is
// told what is in use.
class FrameDelayPolicy
{
public:
    using Duration = std::chrono::steady_clock::duration;

    // Units decoded at delay 1 whose times decide; fewer decide nothing.
    static constexpr std::size_t window = 8;
    // Units at delay 2 before delay 1 is wanted again (taken at the next key frame); doubled
    // after each failed try. After a stall: 2 s at 60 fps, at most 16 s.
    static constexpr std::size_t firstRetryAfter = 120;
    static constexpr std::size_t longestRetryAfter = 960;
    // After units slower than their spacing: 30 s at 60 fps, at most 4 minutes.
    static constexpr std::size_t firstRetryAfterSlowUnits = 1800;
    static constexpr std::size_t longestRetryAfterSlowUnits = 14400;

    [[nodiscard]] int frameDelay() const { return m_delay; }

    // Every unit, as it goes in: how far it is spaced from the one before, and the delay of the
    // decoder it goes into (units count towards the next try of delay 1 only at delay 2).
    void noteUnit(Duration spacing, int delayInUse);
    // A unit decoded at delay 1: from going in to its picture out. A key frame's says nothing of
    // the pace (an intra picture is the dearest unit of a stream by far, and comes rarely): the
    // queue rides it out, where a delay taken for it would hold until the next key frame.
    void noteDecodeTime(Duration decode, bool keyFrame);

private:
    [[nodiscard]] Duration spacing() const;
    void restartWindow();

    int m_delay = 1;
    std::deque<Duration> m_spacings;
    struct Decoded
    {
        Duration decode;
        // From going in line (at the sender's pace) to the picture out.
        Duration latency;
    };
    std::deque<Decoded> m_decodes;
    // How long the next unit waits in line behind the ones before it.
    Duration m_wait = Duration::zero();
    std::size_t m_unitsAtTwo = 0;
    std::size_t m_retryAfter = firstRetryAfter;
    bool m_trying = false; // delay 1 again, after a while at 2
    // What one unit took on average at delay 1 when its units fell behind their spacing; zero
    // when delay 1 was left after a stall.
    Duration m_slowUnit = Duration::zero();
};

} // namespace veltrana
