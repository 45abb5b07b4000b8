/*
 * Tests the drawn pictures, their encoding, the clip file, the disk cache, the feed that plays a
 * clip, and the reading of the asked bitrate. The codec tests decode real clips and read the
 * number drawn into each picture, so a lost, repeated or reordered picture shows up as a wrong
 * list. The file and feed tests use tiny hand-made clips whose first byte tells the units apart,
 * so they need no codec. The feed tests run the real sending thread and wait for a number of units
 * instead of an exact time.
 */
#include "VeltranaPhone/gfn/stream/NvstSdp.h"
#include "tests/e2e/FakeStreamClipCache.h"
#include "tests/e2e/FakeStreamFeed.h"
#include "tests/e2e/FakeStreamVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrana::e2e {
namespace {

struct DecoderFree
{
    // avcodec_free_context() wants the address of a pointer and sets it to null; the by-value
    // parameter provides one.
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};

// The frame numbers a fresh decoder reads from the clip's units, starting at unit `from`.
std::vector<int> decodedNumbers(const StreamClip &clip, std::size_t from)
{
    const char *name = clip.spec.codec == QLatin1String("AV1") ? "libdav1d" : clip.spec.codec == QLatin1String("H265") ? "hevc" : "h264";
    const AVCodec *codec = avcodec_find_decoder_by_name(name);
    // The empty list differs from the expected numbers, so a build without this decoder fails the
    // test instead of passing unnoticed.
    if (!codec)
        return {};
    std::unique_ptr<AVCodecContext, DecoderFree> context(avcodec_alloc_context3(codec));
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<int> numbers;
    const auto receive = [&] {
        // One packet may yield no picture yet or several at once, so this takes whatever is ready
        // until the decoder asks for more.
        while (avcodec_receive_frame(context.get(), frame) == 0) {
            numbers.push_back(readStreamPictureNumber(clip.spec, frame->data[0], frame->linesize[0]));
            av_frame_unref(frame);
        }
    };
    for (std::size_t i = from; i < clip.units.size(); ++i) {
        // libavcodec may read a little past the end of a packet, so the unit is copied into a
        // buffer with zeroed padding, while packet->size still gives the unpadded length.
        std::vector<std::uint8_t> bytes = clip.units[i].bytes;
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = bytes.data();
        packet->size = int(clip.units[i].bytes.size());
        if (avcodec_send_packet(context.get(), packet) == 0)
            receive();
    }
    // A null packet tells the decoder that the stream has ended, and it then hands out the
    // pictures it was holding back. Without this the last numbers could be missing.
    avcodec_send_packet(context.get(), nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return numbers;
}

// The end is excluded: counting(3, 6) gives 3, 4, 5.
std::vector<int> counting(int from, int to)
{
    std::vector<int> numbers;
    for (int i = from; i < to; ++i)
        numbers.push_back(i);
    return numbers;
}

class StreamClipCodec : public ::testing::TestWithParam<const char *>
{
};

// Every picture of the clip decodes to its own frame number, whether the decoder starts at the
// clip's first key frame or joins at a later one, as a receiver recovering from loss does: each
// key frame carries what a decoder needs to start there.
TEST_P(StreamClipCodec, decodesToItsFrameNumbersFromEachKeyFrame)
{
    const StreamClipSpec spec = FakeVideoOptions{}.clipSpec(QString::fromLatin1(GetParam()), 800);
    const StreamClip clip = encodeStreamClip(spec);
    // One unit per picture, with none held back in the encoder at the end.
    ASSERT_EQ(clip.units.size(), std::size_t(spec.frames()));
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < clip.units.size(); ++i)
        if (clip.units[i].keyFrame)
            keys.push_back(i);
    // With the header's defaults this is 2 * 60 = 120, so the 240 units have their key frames at 0
    // and 120, and decoding from the second one must give 120 to 239.
    const std::size_t interval = std::size_t(spec.keyFrameSeconds * spec.framesPerSecond);
    EXPECT_EQ(keys, (std::vector<std::size_t>{0, interval}));
    for (const std::size_t key : keys)
        EXPECT_EQ(decodedNumbers(clip, key), counting(int(key), spec.frames())) << "decoding from unit " << key;
}

// The last argument names each case after its codec, so a failure reads H265 instead of an index.
INSTANTIATE_TEST_SUITE_P(Codecs, StreamClipCodec, ::testing::Values("H264", "H265", "AV1"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST(StreamClip, picturesAtTheLoopsSeamAreTheSameAndMoveBetween)
{
    StreamClipSpec spec = FakeVideoOptions{}.clipSpec(QStringLiteral("H264"), 800);
    const auto draw = [&](int frame) {
        // I420 holds a full-size luma plane and two chroma planes of a quarter of its size each.
        // At 1920x1080 that is 2073600 + 2 * 518400 = 3110400 bytes, here in one buffer with blue
        // straight after luma and red after blue.
        std::vector<std::uint8_t> planes(std::size_t(spec.width * spec.height * 3 / 2));
        std::uint8_t *blue = planes.data() + spec.width * spec.height;
        std::uint8_t *red = blue + spec.width * spec.height / 4;
        drawStreamPicture(spec, frame, planes.data(), spec.width, blue, spec.width / 2, red, spec.width / 2);
        return planes;
    };
    const auto first = draw(0), second = draw(1), seam = draw(spec.frames());
    // Apart from the frame number, the last picture leads back into the first.
    const auto lumaBelowNumber = [&](const std::vector<std::uint8_t> &planes) {
        // Starts at row 40 to leave out the number cells at the top; the rest of the luma plane,
        // green band included, is compared byte for byte.
        return std::vector<std::uint8_t>(planes.begin() + spec.width * 40, planes.begin() + spec.width * spec.height);
    };
    EXPECT_EQ(lumaBelowNumber(seam), lumaBelowNumber(first));
    EXPECT_NE(lumaBelowNumber(second), lumaBelowNumber(first));
    EXPECT_EQ(readStreamPictureNumber(spec, first.data(), spec.width), 0);
    EXPECT_EQ(readStreamPictureNumber(spec, draw(77).data(), spec.width), 77);
    // The band's rows are one colour in every picture.
    const std::size_t bandRow = std::size_t(spec.height - spec.markerBandHeight / 2) * std::size_t(spec.width);
    // The index is the first sample of a row halfway down the band: for 1080 rows with a band of
    // 216 that is row 972. The next check compares the two ends of that row.
    EXPECT_EQ(first[bandRow], second[bandRow]);
    EXPECT_EQ(first[bandRow], first[bandRow + std::size_t(spec.width) - 1]);
}

TEST(StreamClip, nearestKeyFrameLooksBothWaysRoundTheLoop)
{
    StreamClip clip;
    clip.units.resize(120);
    clip.units[0].keyFrame = clip.units[60].keyFrame = true;
    // With keys at 0 and 60 in a ring of 120, index 50 is 10 before 60 and 50 after 0, so it goes
    // forward. Index 91 is 31 past 60 but only 29 from the end, so it wraps to 0. Indexes 30 and
    // 90 are equally far from both keys and are left out.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{
        {0, 0}, {10, 0}, {29, 0}, {31, 60}, {50, 60}, {60, 60}, {89, 60}, {91, 0}, {119, 0}};
    for (const auto &[index, nearest] : cases)
        EXPECT_EQ(clip.nearestKeyFrame(index), nearest) << "from " << index;
}

// Unit i holds the two bytes i and 0xaa, which are not real video. The index has to fit in one
// byte, so a clip of up to 256 units keeps its units distinct. At the default 100 frames per
// second a feed sends one every 10 ms.
StreamClip smallClip(int units, std::initializer_list<int> keys, int framesPerSecond = 100)
{
    StreamClip clip;
    clip.spec.framesPerSecond = framesPerSecond;
    for (int i = 0; i < units; ++i)
        clip.units.push_back({{std::uint8_t(i), 0xaa}, false});
    for (const int key : keys)
        clip.units[std::size_t(key)].keyFrame = true;
    return clip;
}

TEST(StreamClipFile, readsBackWhatItWroteAndRefusesDamage)
{
    const StreamClip clip = smallClip(12, {0, 6});
    const QByteArray bytes = serializeStreamClip(clip);
    const auto read = parseStreamClip(bytes, clip.spec);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->units.size(), clip.units.size());
    for (std::size_t i = 0; i < clip.units.size(); ++i) {
        EXPECT_EQ(read->units[i].bytes, clip.units[i].bytes);
        EXPECT_EQ(read->units[i].keyFrame, clip.units[i].keyFrame);
    }

    QByteArray hugeCount = bytes;
    // Bytes 8 to 11, right after the mark, are the count. Little endian ff ff ff 7f is 2147483647,
    // which the parser refuses before it reserves any memory.
    hugeCount[8] = char(0xff), hugeCount[9] = char(0xff), hugeCount[10] = char(0xff), hugeCount[11] = char(0x7f);
    QByteArray noFirstKey = bytes;
    // Byte 12 is the first unit's key flag, after 8 bytes of mark and 4 of count. Clearing it
    // leaves a well-formed file whose only flaw is the missing first key frame.
    noFirstKey[12] = 0;
    QByteArray badFlag = bytes;
    badFlag[12] = 7;
    // The intact file is 12 + 12 * (1 + 4 + 2) = 96 bytes. Keeping 15 of them leaves the first
    // flag and two of the four bytes of its size.
    const std::vector<std::pair<const char *, QByteArray>> damaged{
        {"empty", {}},
        {"another mark", QByteArray("VLTCLIP2") + bytes.mid(8)},
        {"cut short", bytes.left(bytes.size() - 1)},
        {"cut inside a size", bytes.left(15)},
        {"bytes after the end", bytes + "x"},
        {"a count past the end", hugeCount},
        {"no key frame first", noFirstKey},
        {"a key flag neither 0 nor 1", badFlag},
    };
    for (const auto &[what, file] : damaged)
        EXPECT_FALSE(parseStreamClip(file, clip.spec)) << what;
}

TEST(StreamClipCache, encodesOnceAndMakesADamagedFileAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const StreamClipSpec spec = FakeVideoOptions{}.clipSpec(QStringLiteral("H264"), 800);
    const QString path = QDir(folder.path()).filePath(spec.cacheName());
    {
        // The cache and the only strong pointer to the clip end with this block, so the later
        // steps depend on the file alone.
        StreamClipCache cache(folder.path());
        EXPECT_FALSE(cache.cached(spec));
        const auto clip = cache.clip(spec);
        EXPECT_TRUE(cache.cached(spec));
        // Compares pointers, not contents. The variable clip keeps the first result alive, so the
        // cache can still find it.
        EXPECT_EQ(cache.clip(spec), clip) << "the same process encoded the clip twice";
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();

    // Another process (another cache) reads the file back instead of encoding.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The file's last byte is the last data byte of the last unit, so changing it leaves the mark,
    // count, flags and sizes valid and the parser accepts the file. Finding the changed byte in
    // the result shows that the clip came from disk.
    file.seek(file.size() - 1);
    const QByteArray changedLast = QByteArray(1, char(written.back() ^ 0x55));
    file.write(changedLast);
    file.close();
    EXPECT_EQ(StreamClipCache(folder.path()).clip(spec)->units.back().bytes.back(), std::uint8_t(changedLast.front()));

    // A damaged file is made again and replaced.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The mark and the count survive in the first 100 bytes, but not the units the count promises,
    // so parsing fails.
    file.write(written.left(100));
    file.close();
    const auto remade = StreamClipCache(folder.path()).clip(spec);
    ASSERT_EQ(remade->units.size(), std::size_t(spec.frames()));
    // Parses the file itself, not the clip returned above. If it cannot be opened, the empty array
    // parses to null and the check fails.
    EXPECT_TRUE(parseStreamClip([&] {
        QFile again(path);
        return again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
    }(), spec)) << "the damaged file was not replaced";
}

// What a feed sent, in order, with the time it was sent.
struct SentUnits
{
    std::mutex mutex;
    std::vector<std::pair<int, bool>> units; // first byte (the unit's index), key flag

    rtc::testing::EncodedVideoFeed::Send sender()
    {
        // Runs on the feed's sending thread while the test reads the list from its own, hence the
        // lock.
        return [this](const std::vector<std::uint8_t> &unit, bool keyFrame) {
            std::lock_guard lock(mutex);
            units.emplace_back(unit.front(), keyFrame);
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return units.size();
    }
    bool waitFor(std::size_t count)
    {
        // Polls every 10 ms, for about five seconds at most, without holding the lock while it
        // sleeps, so the feed can go on adding units. The last count decides, so running out of
        // time returns false.
        for (int i = 0; i < 500 && this->count() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return this->count() >= count;
    }
};

TEST(StreamClipFeed, loopsTheClipAndAnswersAKeyFrameRequestWithTheNearestKeyFrame)
{
    StreamClipFeed feed(std::make_shared<StreamClip>(smallClip(12, {0, 6})));
    SentUnits sent;
    feed.start(sent.sender());
    // Fifteen units are more than one round of twelve, so the step from the last unit back to the
    // first is covered before the request is made.
    ASSERT_TRUE(sent.waitFor(15));
    feed.requestKeyFrame();
    const std::size_t asked = sent.count();
    ASSERT_TRUE(sent.waitFor(asked + 4));
    feed.stop();
    const std::size_t stopped = sent.count();
    // Five frame periods at 100 frames per second, enough for a feed that was still running to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.count(), stopped) << "units sent after the feed stopped";

    std::lock_guard lock(sent.mutex);
    // In order round the loop until the request...
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(sent.units[i].first, int(i % 12)) << "unit " << i;
    // ...which the next unit or the one after answers (the request may land between two sends),
    // from where the loop goes on.
    std::size_t answer = asked;
    while (answer < asked + 2 && !sent.units[answer].second)
        ++answer;
    ASSERT_LT(answer, asked + 2) << "no key frame answered the request";
    ASSERT_TRUE(sent.units[answer].first == 0 || sent.units[answer].first == 6);
    // The answer is at asked + 1 at the latest, so its successor lies within the four extra units
    // waited for above.
    EXPECT_EQ(sent.units[answer + 1].first, sent.units[answer].first + 1);
    EXPECT_EQ(feed.answeredKeyFrameRequests(), 1);
}

TEST(StreamClipFeed, aNewClipTakesOverAtItsFirstKeyFrame)
{
    auto first = std::make_shared<StreamClip>(smallClip(12, {0, 6}));
    auto second = std::make_shared<StreamClip>(smallClip(12, {0}));
    second->spec.bitrateKbps = 5000;
    // Moves the second clip's first bytes to 100 to 111, so each recorded unit tells which clip it
    // came from.
    for (auto &unit : second->units)
        unit.bytes.front() = std::uint8_t(unit.bytes.front() + 100);
    StreamClipFeed feed(first);
    SentUnits sent;
    feed.start(sent.sender());
    ASSERT_TRUE(sent.waitFor(5));
    feed.switchClip(second);
    // The feed reports the new clip's spec at once, even if no unit of it has been sent yet.
    EXPECT_EQ(feed.spec().bitrateKbps, 5000);
    const std::size_t switched = sent.count();
    ASSERT_TRUE(sent.waitFor(switched + 4));
    feed.stop();
    std::lock_guard lock(sent.mutex);
    std::size_t at = 0;
    while (at < sent.units.size() && sent.units[at].first < 100)
        ++at;
    ASSERT_LT(at, sent.units.size());
    // Only unit 0 of the second clip is a key frame, so taking over at the old clip's position
    // would fail here.
    EXPECT_EQ(sent.units[at], (std::pair<int, bool>{100, true}));
    EXPECT_EQ(sent.units[at + 1].first, 101);
}

// The ceiling the fake streams under is read from what the client really writes.
TEST(AskedBitrate, comesFromTheClientsSessionDescription)
{
    StreamSettings settings;
    settings.maxBitrateKbps = 15000;
    // Goes through the client's own writer, so a change to the attribute's name or form there
    // breaks this test.
    const QString written = makeNvstSdp(settings, LocalIceCredentials{}, false, NvstSdpStreamState{});
    EXPECT_EQ(askedBitrateKbps(written), 15000);

    // The attribute counts with or without a line break after it, but only at the start of a line.
    // Zero, a negative number, trailing letters and 99999999999, which does not fit in a 32-bit
    // int, count as no bitrate.
    const std::vector<std::pair<QString, std::optional<int>>> cases{
        {QStringLiteral("v=0\r\na=vqos.bw.maximumBitrateKbps:8000\r\n"), 8000},
        {QStringLiteral("a=vqos.bw.maximumBitrateKbps:8000"), 8000},
        {QStringLiteral("v=0\r\n"), std::nullopt},
        {QStringLiteral("a=vqos.bw.maximumBitrateKbps:0\r\n"), std::nullopt},
        {QStringLiteral("a=vqos.bw.maximumBitrateKbps:-5\r\n"), std::nullopt},
        {QStringLiteral("a=vqos.bw.maximumBitrateKbps:12abc\r\n"), std::nullopt},
        {QStringLiteral("a=vqos.bw.maximumBitrateKbps:99999999999\r\n"), std::nullopt},
        {QStringLiteral("xa=vqos.bw.maximumBitrateKbps:8000\r\n"), std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(askedBitrateKbps(text), expected) << text.toStdString();
}

} // namespace
} // namespace veltrana::e2e
