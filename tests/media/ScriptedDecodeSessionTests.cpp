/*
 * Runs the recovering decoders on a session that fails on cue, to check when they rebuild it,
 * count an error, refuse a delta or pass a picture on. A test shares one Script with the decoder
 * through the opener from scripted() and changes it between decode calls. Sessions opened later
 * read the same Script, so queued failures and counts carry over a rebuild. Whatever is not
 * scripted goes to a real software session, which is why the tests feed recorded streams. Health
 * counters are compared with a snapshot taken just before the step under test.
 */
#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <deque>
#include <utility>

namespace veltrana {
namespace {

using testing::readFixtureStream;

// Plays a device that fails on cue: statuses queued in `sendFailures` are returned by the next
// sends instead of decoding; everything else goes to a real software session.
struct Script
{
    // Taken from the front, one status per send. With two entries the first session fails on one
    // and the session rebuilt after it fails on the other.
    std::deque<int> sendFailures;
    bool acceptsNewFormat = true;
    int withheldPictures = 0;
    // Pictures come out late, two at a time after every second unit, as from a decoder that
    // holds one back.
    bool picturesInPairs = false;
    // Pictures come out without the pts their unit went in with.
    bool losesPictureTimes = false;
    // The next picture out carries these marks of damage (AVFrame's decode_error_flags, flags).
    int damageErrorFlags = 0;
    int damageFrameFlags = 0;
    // Counts the first opening too, so one rebuild reads as 2.
    int sessionsOpened = 0;
    int unitsDecoded = 0;
};

class ScriptedSession : public DecodeSession
{
public:
    ScriptedSession(DecodedCodec codec, std::shared_ptr<Script> script)
        : m_real(codec, DecoderBackend::software), m_script(std::move(script))
    {
    }
    // Names a hardware backend although m_real is a software one, so the decoder under test is
    // told it runs on a device.
    [[nodiscard]] DecoderBackend backend() const override { return DecoderBackend::vaapi; }
    [[nodiscard]] bool acceptsNewFormat() const override { return m_script->acceptsNewFormat; }
    [[nodiscard]] int send(std::span<const std::uint8_t> unit, std::int64_t pts = noPictureTime) override
    {
        if (!m_script->sendFailures.empty()) {
            // Returns before the unit reaches m_real, so a refused unit leaves no trace there and
            // a resubmitted one is decoded once.
            const int status = m_script->sendFailures.front();
            m_script->sendFailures.pop_front();
            return status;
        }
        ++m_script->unitsDecoded;
        return m_real.send(unit, pts);
    }
    ~ScriptedSession() override
    {
        // Pictures still held back when the session goes are owned here alone. av_frame_free
        // clears only the loop's copy of the pointer; the deque itself is destroyed right after.
        for (AVFrame *held : m_held)
            av_frame_free(&held);
    }
    [[nodiscard]] int receive(AVFrame *out) override
    {
        const int status = m_script->picturesInPairs ? receiveInPairs(out) : m_real.receive(out);
        if (status == 0 && m_script->losesPictureTimes)
            out->pts = AV_NOPTS_VALUE;
        // std::exchange takes the marks and clears them, so exactly one picture is damaged. A call
        // that yields no picture leaves them for the next one. They are OR-ed in, which keeps
        // flags the real decoder set.
        if (status == 0) {
            out->decode_error_flags |= std::exchange(m_script->damageErrorFlags, 0);
            out->flags |= std::exchange(m_script->damageFrameFlags, 0);
        }
        // The real session has already given this picture up, so answering EAGAIN drops it for
        // good instead of delaying it: the decoder sees a unit that was accepted and yielded
        // nothing.
        if (status == 0 && m_script->withheldPictures > 0) {
            --m_script->withheldPictures;
            return AVERROR(EAGAIN);
        }
        return status;
    }

private:
    int receiveInPairs(AVFrame *out)
    {
        // Empties the real session first, so that the count tested below covers every picture it
        // has ready.
        for (;;) {
            AVFrame *picture = av_frame_alloc();
            if (m_real.receive(picture) != 0) {
                av_frame_free(&picture);
                break;
            }
            m_held.push_back(picture);
        }
        // With one picture per unit: after unit 0 one is held and the answer is EAGAIN; after unit
        // 1 two are held, so m_releasing turns on and two calls hand them out; a third finds none
        // and turns it off. Without the flag the second picture would stay behind, as only one is
        // left by then.
        if (!m_releasing && m_held.size() < 2)
            return AVERROR(EAGAIN);
        m_releasing = !m_held.empty();
        if (!m_releasing)
            return AVERROR(EAGAIN);
        AVFrame *picture = m_held.front();
        m_held.pop_front();
        // Moves the buffer references without copying pixels and leaves `picture` an empty shell
        // to free. `out` is overwritten, not released, so the caller must pass a frame that holds
        // nothing.
        av_frame_move_ref(out, picture);
        av_frame_free(&picture);
        return 0;
    }

    VideoDecodeSession m_real;
    std::shared_ptr<Script> m_script;
    std::deque<AVFrame *> m_held;
    bool m_releasing = false;
};

DecodeSessionOpener scripted(std::shared_ptr<Script> script)
{
    // Ignores the backend chain and the error list, since this opener always has a session to
    // give. Capturing the pointer by value keeps the Script alive for as long as the decoder keeps
    // the opener.
    return [script](DecodedCodec codec, const std::vector<DecoderBackend> &, std::vector<DecoderSessionError> *) {
        ++script->sessionsOpened;
        return std::make_unique<ScriptedSession>(codec, script);
    };
}

struct Fixture
{
    const char *main;
    const char *tenBit;
};

std::unique_ptr<RecoveringVideoDecoder> makeDecoder(DecodedCodec codec, std::shared_ptr<Script> script)
{
    if (codec == DecodedCodec::h265)
        return std::make_unique<CloudVideoDecoderH265>(defaultDecoderChain(), scripted(std::move(script)));
    return std::make_unique<CloudVideoDecoderAV1>(defaultDecoderChain(), scripted(std::move(script)));
}

StreamHealthCounterValues movedSince(const StreamHealthCounterValues &before)
{
    return StreamHealthCounters::snapshot().since(before);
}

const std::pair<DecodedCodec, Fixture> codecs[] = {
    {DecodedCodec::h265, {"h265-main.bin", "h265-main10.bin"}},
    {DecodedCodec::av1, {"av1-8bit.bin", "av1-10bit.bin"}},
};

TEST(ScriptedDecodeSessionTest, FatalStatusFromTheDecodeCallResubmitsOnceOnANewSession)
{
    for (const auto &[codec, files] : codecs) {
        SCOPED_TRACE(files.main);
        const auto units = readFixtureStream(files.main);
        for (const bool secondFails : {false, true}) {
            auto script = std::make_shared<Script>();
            auto decoder = makeDecoder(codec, script);
            // Opens the first session before the baseline is taken, so that only the scripted
            // failure can move the counters.
            ASSERT_EQ(decoder->decode(units[0].bytes, 0, true), 0);
            const auto before = StreamHealthCounters::snapshot();
            // With one status, session 1 fails and session 2 decodes the resubmitted unit. With
            // two, session 2 fails as well, and the decoder must return -1 instead of opening a
            // third.
            script->sendFailures = {decoderStatusFor(DecoderFault::malfunction)};
            if (secondFails)
                script->sendFailures.push_back(decoderStatusFor(DecoderFault::sessionUnusable));
            // A key unit: the new session starts without references.
            EXPECT_EQ(decoder->decode(units[3].bytes, 3, true), secondFails ? -1 : 0);
            const auto moved = movedSince(before);
            // Stays at 1 in both runs, because the second failure is queued as sessionUnusable and
            // not as a malfunction.
            EXPECT_EQ(moved.decoderMalfunctions, 1);
            EXPECT_EQ(moved.decoderSessionRebuilds, 1);
            EXPECT_EQ(moved.decoderOutputErrors, secondFails ? 1 : 0);
            EXPECT_EQ(script->sessionsOpened, 2);
        }
    }
}

TEST(ScriptedDecodeSessionTest, SessionThatCannotTakeTheNewFormatIsRebuilt)
{
    for (const auto &[codec, files] : codecs) {
        SCOPED_TRACE(files.main);
        auto script = std::make_shared<Script>();
        script->acceptsNewFormat = false;
        auto decoder = makeDecoder(codec, script);
        ASSERT_EQ(decoder->decode(readFixtureStream(files.main)[0].bytes, 0, true), 0);
        const auto before = StreamHealthCounters::snapshot();
        // The 10-bit key unit brings a format the 8-bit session has not seen, which is when
        // acceptsNewFormat matters. The unit must still decode, on the rebuilt session.
        EXPECT_EQ(decoder->decode(readFixtureStream(files.tenBit)[0].bytes, 1, true), 0);
        const auto moved = movedSince(before);
        EXPECT_EQ(moved.decoderSessionRebuilds, 1);
        EXPECT_EQ(moved.decoderFormatReuses, 0);
        EXPECT_EQ(script->sessionsOpened, 2);
    }
}

TEST(ScriptedDecodeSessionTest, UnitWithoutAPictureIsAnErrorForH265Only)
{
    for (const auto &[codec, files] : codecs) {
        SCOPED_TRACE(files.main);
        const auto units = readFixtureStream(files.main);
        auto script = std::make_shared<Script>();
        auto decoder = makeDecoder(codec, script);
        ASSERT_EQ(decoder->decode(units[0].bytes, 0, true), 0);
        // Set after the key unit has decoded, so the picture that goes missing is that of delta
        // unit 1.
        script->withheldPictures = 1;
        const auto before = StreamHealthCounters::snapshot();
        // The unit was accepted, so the call returns 0 for both codecs; a missing picture shows
        // only in the counter and in what happens to the next unit.
        EXPECT_EQ(decoder->decode(units[1].bytes, 1, false), 0);
        const bool h265 = codec == DecodedCodec::h265;
        EXPECT_EQ(movedSince(before).decoderOutputErrors, h265 ? 1 : 0);
        // The recorded error costs H.265 the next delta unit; AV1 recorded nothing.
        EXPECT_EQ(decoder->decode(units[2].bytes, 2, false), h265 ? -1 : 0);
    }
}

// Each picture is tagged with the RTP timestamp of the unit it was decoded from, whenever it
// comes out; a picture no unit can be found for says so instead of borrowing a timestamp.
TEST(ScriptedDecodeSessionTest, PicturesCarryTheTimestampOfTheirOwnUnit)
{
    struct Case
    {
        const char *name;
        bool pairs;
        bool losesTimes;
        bool unitTimestampKnown;
        bool expectKnown;
    };
    const Case cases[] = {
        {"in step", false, false, true, true},
        {"late, in pairs", true, false, true, true},
        {"decoder drops the pts", false, true, true, false},
        {"unit without a timestamp", false, false, false, false},
    };
    for (const auto &[codec, files] : codecs) {
        const auto units = readFixtureStream(files.main);
        for (const Case &c : cases) {
            // H.265 counts a unit without a picture as an error, so it never holds one back.
            if (c.pairs && codec == DecodedCodec::h265)
                continue;
            SCOPED_TRACE(std::string(files.main) + ", " + c.name);
            auto script = std::make_shared<Script>();
            script->picturesInPairs = c.pairs;
            script->losesPictureTimes = c.losesTimes;
            auto decoder = makeDecoder(codec, script);
            std::vector<std::pair<std::uint32_t, bool>> pictures;
            decoder->setCallback([&](DecodedVideoFrame frame) {
                pictures.emplace_back(frame.rtpTimestamp, frame.rtpTimestampKnown);
            });
            // The paired case needs an even count: pictures 0 to 5 come out after units 1, 3 and
            // 5, while an odd count would leave the last one held and the size check short.
            const std::size_t sent = std::min<std::size_t>(units.size(), 6);
            for (std::size_t i = 0; i < sent; ++i) {
                rtc::EncodedVideoFrame unit;
                unit.data = units[i].bytes;
                // In the paired case picture 0 comes out while unit 1, stamped 93000, is being
                // decoded, yet it must carry 90000.
                unit.rtpTimestamp = std::uint32_t(90000 + 3000 * i);
                unit.rtpTimestampKnown = c.unitTimestampKnown;
                ASSERT_EQ(decoder->decode(unit), rtc::DecodeResult::ok) << i;
            }
            ASSERT_EQ(pictures.size(), sent);
            for (std::size_t i = 0; i < sent; ++i) {
                EXPECT_EQ(pictures[i].second, c.expectKnown) << i;
                // Without a known timestamp the number means nothing, so only the flag is checked.
                if (c.expectKnown) {
                    EXPECT_EQ(pictures[i].first, std::uint32_t(90000 + 3000 * i)) << i;
                }
            }
        }
    }
}

// A picture the decoder reports damaged (concealed, or decoded without its references) never
// reaches the screen, and no delta after it is decoded until the next key frame, which each of
// them asks for.
TEST(ScriptedDecodeSessionTest, PictureTheDecoderReportsDamagedIsNotShownNorDecodedOver)
{
    // Damage can be reported in either of two AVFrame fields, so a decoder that looked at only one
    // would fail some of these rows.
    struct Mark
    {
        const char *name;
        int errorFlags;
        int frameFlags;
    };
    const Mark marks[] = {{"concealed", FF_DECODE_ERROR_CONCEALMENT_ACTIVE, 0},
                          {"missing references", FF_DECODE_ERROR_MISSING_REFERENCE, 0},
                          {"corrupt", 0, AV_FRAME_FLAG_CORRUPT}};
    const std::pair<DecodedCodec, const char *> streams[] = {
        {DecodedCodec::h264, "h264-high.bin"}, {DecodedCodec::h265, "h265-main.bin"}, {DecodedCodec::av1, "av1-8bit.bin"}};
    for (const auto &[codec, file] : streams) {
        const auto units = readFixtureStream(file);
        // Starts at 2 because unit 1 is the one damaged. If the next key unit is 3, only unit 2 is
        // refused and the pictures shown are 0 and 3.
        std::size_t nextKey = 2;
        while (nextKey < units.size() && !units[nextKey].key)
            ++nextKey;
        ASSERT_LT(nextKey, units.size()) << file;
        for (const Mark &mark : marks) {
            SCOPED_TRACE(std::string(file) + ", " + mark.name);
            auto script = std::make_shared<Script>();
            std::unique_ptr<RecoveringVideoDecoder> decoder;
            if (codec == DecodedCodec::h264)
                decoder = std::make_unique<SoftwareVideoDecoderH264>(scripted(script));
            else
                decoder = makeDecoder(codec, script);
            std::vector<std::uint32_t> shown;
            decoder->setCallback([&](DecodedVideoFrame frame) { shown.push_back(frame.rtpTimestamp); });
            auto decode = [&](std::size_t i) {
                rtc::EncodedVideoFrame unit;
                unit.data = units[i].bytes;
                // The index serves as the timestamp, so `shown` lists the units whose pictures
                // came through.
                unit.rtpTimestamp = std::uint32_t(i);
                return decoder->decode(unit);
            };
            ASSERT_EQ(decode(0), rtc::DecodeResult::ok);
            // Set once unit 0 is out, so the marks land on unit 1's picture and are used up before
            // the key unit's.
            script->damageErrorFlags = mark.errorFlags;
            script->damageFrameFlags = mark.frameFlags;
            // The damaged unit itself still returns ok; its picture just never reaches the
            // callback, and the refusals start with the next delta.
            EXPECT_EQ(decode(1), rtc::DecodeResult::ok);
            for (std::size_t i = 2; i < nextKey; ++i)
                EXPECT_EQ(decode(i), rtc::DecodeResult::needKeyFrame) << i;
            EXPECT_EQ(decode(nextKey), rtc::DecodeResult::ok);
            EXPECT_EQ(shown, (std::vector<std::uint32_t>{0, std::uint32_t(nextKey)}));
        }
    }
}

} // namespace
} // namespace veltrana
