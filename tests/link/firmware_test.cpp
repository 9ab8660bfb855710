// The firmware upload against a simulated LAN board and scripted servers on the
// in-memory network: the chunks' markers, offsets and lengths, the progress values,
// the image as the board assembles it, failures, and the long wait for the last chunk.

#include "link/Firmware.h"

#include "link/Configops.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace veltrane;
using namespace veltrane::link;
using test::BoardOn;
using test::IdOf;
using test::ReplyTo;
using test::ScriptedReply;

namespace {

// The scripted servers and the TCP test are bound to this address.
constexpr uint32_t kFirmwareBoardIp = 0x0A000014u; // 10.0.0.20
// The server id given to UpgradeFirmware when a scripted server answers rather than the simulated
// board.
const ServerIdChars kScriptedId { '0', '0', '0', '0', 'C', '7' };

using Chunk = std::tuple<uint32_t, uint32_t, uint32_t>; // Marker, Offset, Length

// Bytes vary with position and, through i >> 9, with the 512-byte chunk they fall in. A chunk
// placed at the wrong offset therefore shows up as a mismatch in the assembled image.
std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    return image;
}

// The caller's block carries the total image size in Marker. The cases below show that size going
// out as the first chunk's marker whenever there is more than one chunk.
TFirmwareBlock FirstBlock(std::size_t size)
{
    TFirmwareBlock block;
    block.Marker = static_cast<uint32_t>(size);
    return block;
}

class FirmwareTest : public test::LinkOnFakeNet {
protected:
    // The chunks the program sent, as the requests carried them.
    std::vector<Chunk> chunksSent()
    {
        std::vector<Chunk> out;
        for (const auto& s : configSends()) {
            if (headerOf(s).Opcode != OPCODE_UPGRADE_FIRMWARE)
                continue;
            EXPECT_EQ(s.bytes.size(), TRequestHeader::kSize + TFirmwareBlock::kSize)
                << "every chunk is a full block";
            TFirmwareBlock block;
            block.unpack(std::span(s.bytes).subspan(TRequestHeader::kSize));
            out.emplace_back(block.Marker, block.Offset, block.Length);
        }
        return out;
    }

    std::vector<int> progress;
    // Appends each percentage the upload reports, in order; each case clears progress before its
    // upload.
    FirmwareProgress recorder = [this](int percent) { progress.push_back(percent); };
};

} // namespace

TEST_F(FirmwareTest, ImageGoesOutInChunksWithTheirMarkersAndProgress)
{
    struct Case {
        std::size_t size;
        std::vector<Chunk> chunks;
        std::vector<int> progress;
    };
    // Take the 1300-byte case. Chunks of at most 512 bytes go out at offsets 0, 512 and 1024 with
    // lengths 512, 512 and 276. The first marker is the size, the last is 1 and the middle one is
    // 0, while a single chunk carries 1 alone. Progress opens with two zeros, then after each
    // chunk but the last reports sent bytes times 100 over the size, rounded down (51200/1300 =
    // 39, 102400/1300 = 78), and ends at 100.
    const Case cases[] = {
        { 1, { { 1, 0, 1 } }, { 0, 0, 100 } },
        { 512, { { 1, 0, 512 } }, { 0, 0, 100 } },
        { 513, { { 513, 0, 512 }, { 1, 512, 1 } }, { 0, 0, 99, 100 } },
        { 1024, { { 1024, 0, 512 }, { 1, 512, 512 } }, { 0, 0, 50, 100 } },
        { 1300, { { 1300, 0, 512 }, { 0, 512, 512 }, { 1, 1024, 276 } }, { 0, 0, 39, 78, 100 } },
    };
    openAdapters();
    auto& board = addBoard("eth0", BoardOn(0, 20, 0xC7));
    const auto id = IdOf(BoardOn(0, 20, 0xC7));
    // One login serves all cases. Each case clears the send record and the progress list so that
    // it checks only its own upload.
    ASSERT_EQ(Login(id, "admin", "Board-Pw-77", 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        net.clearSent();
        progress.clear();
        const auto image = Image(c.size);
        EXPECT_EQ(UpgradeFirmware(id, FirstBlock(c.size), image, recorder), 0);
        EXPECT_EQ(chunksSent(), c.chunks);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(board.firmwareImage(), image) << "the image did not arrive byte for byte";
    }
    EXPECT_TRUE(LastChunkFlag.load()) << "the flag stays set after the upload";
}

TEST_F(FirmwareTest, LargeImageArrivesWholeOverTcp)
{
    openAdapters();
    auto& board = addBoard("eth0", BoardOn(0, 20, 0xC7));
    const auto id = IdOf(BoardOn(0, 20, 0xC7));
    useTcp(kFirmwareBoardIp);
    ASSERT_EQ(Login(id, "admin", "Board-Pw-77", 0), 0);
    // 102407 bytes make 200 full chunks and one of 7 bytes, so 201 values follow the two opening
    // zeros. The value before 100 is 10240000/102407 = 99.
    const auto image = Image(100 * 1024 + 7);
    EXPECT_EQ(UpgradeFirmware(id, FirstBlock(image.size()), image, recorder), 0);
    EXPECT_EQ(board.firmwareImage(), image);
    ASSERT_EQ(progress.size(), 2u + 201u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(progress[progress.size() - 2], 99);
}

TEST_F(FirmwareTest, FailingSecondChunkEndsTheUploadWithoutHundred)
{
    struct Case {
        const char* name;
        std::optional<int32_t> secondChunkStatus; // nothing: never answered
        // How often the second chunk goes out, and how many message boxes are shown, for each
        // outcome.
        std::size_t secondChunkSends;
        std::size_t boxes;
    };
    const Case cases[] = {
        { "no reply", std::nullopt, 7, 0 },
        { "no firmware buffer", ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL, 1, 1 },
        { "logged out", CONFIG_LOGGED_OUT, 1, 1 },
    };
    openAdapters();
    std::optional<int32_t> secondStatus;
    // The first chunk is answered with success. The second is answered with the case's status, or
    // not at all when none is set.
    scriptUdpServer(kFirmwareBoardIp, [&secondStatus](const TRequestHeader& h, const std::vector<uint8_t>& payload) {
        TFirmwareBlock block;
        block.unpack(payload);
        if (block.Offset == 0)
            return std::vector<ScriptedReply> { { ReplyTo(h, 0) } };
        if (!secondStatus)
            return std::vector<ScriptedReply> {};
        return std::vector<ScriptedReply> { { ReplyTo(h, *secondStatus) } };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secondStatus = c.secondChunkStatus;
        net.clearSent();
        progress.clear();
        platform::ClearShownMessageBoxes();
        // The upload returns -1 with progress stuck at the two opening zeros. An unanswered chunk
        // is sent seven times in all and shows no box, while an error status ends the upload after
        // one send and one box.
        EXPECT_EQ(UpgradeFirmware(kScriptedId, FirstBlock(1300), Image(1300), recorder), -1);
        EXPECT_EQ(progress, (std::vector<int> { 0, 0 }));
        const auto chunks = chunksSent();
        ASSERT_EQ(chunks.size(), 1 + c.secondChunkSends) << "no chunk may follow the failed one";
        EXPECT_EQ(std::get<1>(chunks.back()), 512u);
        EXPECT_EQ(platform::ShownMessageBoxes().size(), c.boxes);
    }
}

TEST_F(FirmwareTest, LastChunkIsWaitedForThirtyTimeOuts)
{
    // The server takes 15 s to answer the last chunk (it writes the image): far past
    // the two time-outs of an ordinary set, well within thirty.
    openAdapters();
    // Only the chunk marked 1, the last, is answered after 15000 ms; all others are answered at
    // once.
    scriptUdpServer(kFirmwareBoardIp, [](const TRequestHeader& h, const std::vector<uint8_t>& payload) {
        TFirmwareBlock block;
        block.unpack(payload);
        return std::vector<ScriptedReply> { { ReplyTo(h, 0), block.Marker == 1 ? 15000 : 0 } };
    });
    const uint64_t start = net.nowMs();
    EXPECT_EQ(UpgradeFirmware(kScriptedId, FirstBlock(1300), Image(1300), recorder), 0);
    // The 15 s answer is accepted on its first send, so exactly three chunks go out and the
    // network clock moves by exactly the delay.
    EXPECT_EQ(chunksSent().size(), 3u) << "the last chunk was sent again";
    EXPECT_EQ(net.nowMs() - start, 15000u);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(FirmwareTest, EmptyOrOverstatedImageIsRefusedBeforeAnythingIsSent)
{
    openAdapters();
    // The flag is set first to show that the upload clears it even when it refuses the image at
    // once.
    LastChunkFlag = true;
    // A zero size is refused after the opening progress report of 0, before anything is sent.
    EXPECT_EQ(UpgradeFirmware(kScriptedId, FirstBlock(0), {}, recorder), -1);
    EXPECT_EQ(progress, (std::vector<int> { 0 }));
    EXPECT_FALSE(LastChunkFlag.load()) << "a new upload clears the flag";

    progress.clear();
    const auto image = Image(100);
    EXPECT_EQ(UpgradeFirmware(kScriptedId, FirstBlock(101), image, recorder), -1)
        << "a size past the image would copy bytes that are not there";
    EXPECT_EQ(progress, (std::vector<int> { 0 }));
    EXPECT_TRUE(configSends().empty());
    // A default-constructed FirmwareProgress stands for no callback.
    EXPECT_EQ(UpgradeFirmware(kScriptedId, FirstBlock(0), image, {}), -1) << "no progress callback is fine";
}

TEST_F(FirmwareTest, UnusedDataBytesOfTheLastChunkAreZero)
{
    openAdapters();
    scriptUdpServer(kFirmwareBoardIp,
        [](const TRequestHeader& h, auto&) { return std::vector<ScriptedReply> { { ReplyTo(h, 0) } }; });
    // 600 bytes go out as chunks of 512 and 88 bytes, leaving 424 data bytes of the last block
    // unused.
    TFirmwareBlock block = FirstBlock(600);
    block.Data.fill(0xAA); // whatever the caller's block held
    ASSERT_EQ(UpgradeFirmware(kScriptedId, block, Image(600), recorder), 0);
    const auto sends = configSends();
    std::vector<uint8_t> last;
    for (const auto& s : sends)
        if (headerOf(s).Opcode == OPCODE_UPGRADE_FIRMWARE)
            last = s.bytes;
    // The last request is a 52-byte header plus a 524-byte block whose data starts after 12 bytes
    // of marker, offset and length. Every byte after the 88 image bytes must be zero, even though
    // the caller's block was filled with 0xAA.
    ASSERT_EQ(last.size(), 52u + 524u);
    const std::size_t dataAt = 52 + 12;
    EXPECT_TRUE(std::all_of(last.begin() + dataAt + 88, last.end(), [](uint8_t b) { return b == 0; }));
}
