// Firmware upload reassembly of the simulated LAN board: the chunks the program sends
// are checked one by one and the image is kept byte for byte.

#include "simboard_test_helpers.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::simboard;
using namespace veltrane::simboard::testing;

namespace {

// Each test may change setup_ before its first call to board(), because the board is built lazily
// from setup_. restartAfterFirmware is off here, so a finished upload does not put the board into
// restart.
class SimboardFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup_ = TestSetup();
        setup_.restartAfterFirmware = false;
    }

    // Builds the board on first use and logs in as admin at time 0, expecting status 0. After
    // board_.reset(), the next call builds a new board from the current setup_ with a login of its
    // own.
    SimulatedBoard& board()
    {
        if (!board_) {
            board_ = std::make_unique<SimulatedBoard>(setup_);
            EXPECT_EQ(StatusOf(*board_, 0, LoginRequest("admin", "s3cret-pw")), 0);
        }
        return *board_;
    }

    std::optional<int32_t> send(const link::TFirmwareBlock& block)
    {
        // now_ is pre-incremented, so uploads use times 1, 2, 3 and so on. No chunk shares time 0
        // with the login, and every request gets a later stamp than the one before.
        return StatusOf(board(), ++now_, SetRequest(link::OPCODE_UPGRADE_FIRMWARE, block));
    }

    BoardSetup setup_;
    std::unique_ptr<SimulatedBoard> board_;
    uint64_t now_ = 0;
};

} // namespace

TEST_F(SimboardFirmware, ImagesOfEverySizeAreReassembledByteForByte)
{
    // The sizes sit just below, on and just above multiples of 512. A chunk Length of 513 is
    // refused below, so these sizes test a short last chunk, an exact fit and a one-byte spill. 64
    // * 1024 + 3 gives a long run of chunks.
    for (const std::size_t size :
        { std::size_t { 1 }, std::size_t { 511 }, std::size_t { 512 }, std::size_t { 513 },
            std::size_t { 1024 }, std::size_t { 1300 }, std::size_t { 64 * 1024 + 3 } }) {
        // A new board per size keeps firmwareUploads counting only this image and starts
        // reassembly from nothing.
        board_.reset();
        const auto image = Image(size);
        for (const auto& block : Chunks(image))
            ASSERT_EQ(send(block), 0) << size << " at " << block.Offset;
        EXPECT_EQ(board().firmwareImage(), image) << size;
        // A completed upload counts once, so every size must end in exactly one upload.
        EXPECT_EQ(board().firmwareUploads(), 1) << size;
    }
}

TEST_F(SimboardFirmware, ChunkSentAgainAfterALostReplyIsNotStoredTwice)
{
    const auto image = Image(1300);
    const auto blocks = Chunks(image);
    ASSERT_EQ(send(blocks[0]), 0);
    ASSERT_EQ(send(blocks[1]), 0);
    // Sending blocks[1] twice stands for a reply that was lost and a chunk sent again. The board
    // must answer 0 again, yet the image must not hold those bytes twice.
    ASSERT_EQ(send(blocks[1]), 0);
    ASSERT_EQ(send(blocks[2]), 0);
    EXPECT_EQ(board().firmwareImage(), image);
    // Once the upload is complete, the last chunk sent again is still answered 0 and does not
    // count as a second upload.
    EXPECT_EQ(send(blocks[2]), 0) << "the last chunk sent again";
    EXPECT_EQ(board().firmwareUploads(), 1);
}

TEST_F(SimboardFirmware, WrongChunksGetANonZeroStatus)
{
    const auto image = Image(1300);
    struct Case {
        const char* fault;
        std::vector<link::TFirmwareBlock> before;
        link::TFirmwareBlock bad;
    };
    const auto blocks = Chunks(image);
    // The block is taken by value, so change edits a copy and blocks stays as Chunks made it for
    // the later cases.
    const auto with = [](link::TFirmwareBlock block, auto change) {
        change(block);
        return block;
    };
    // From these cases, Marker carries the image size on a first chunk, 0 on a middle chunk and 1
    // on a last chunk. Any other value in a position is refused. Offsets must follow on without
    // gap or overlap, and no chunk may run past the size given in the first one.
    const std::vector<Case> cases {
        { "first chunk without the image size", {}, with(blocks[0], [](auto& b) { b.Marker = 0; }) },
        { "first chunk of a 512-byte image marked with its size", {},
            with(Chunks(Image(512))[0], [](auto& b) { b.Marker = 512; }) },
        { "length 0", {}, with(blocks[0], [](auto& b) { b.Length = 0; }) },
        { "length 513", {}, with(blocks[0], [](auto& b) { b.Length = 513; }) },
        { "a later chunk before any first one", {}, blocks[1] },
        { "a gap in the offsets", { blocks[0] }, blocks[2] },
        { "an offset going back", { blocks[0], blocks[1] },
            with(blocks[2], [](auto& b) { b.Offset = 100; }) },
        { "a middle chunk marked as last", { blocks[0] }, with(blocks[1], [](auto& b) { b.Marker = 1; }) },
        { "a middle chunk marked as first", { blocks[0] },
            with(blocks[1], [](auto& b) { b.Marker = 1300; }) },
        { "a last chunk without its mark", { blocks[0], blocks[1] },
            with(blocks[2], [](auto& b) { b.Marker = 0; }) },
        { "a chunk running past the image", { blocks[0], blocks[1] },
            with(blocks[2], [](auto& b) { b.Length = 300; }) },
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh board, so only c.before has been accepted when c.bad
        // arrives.
        board_.reset();
        for (const auto& block : c.before)
            ASSERT_EQ(send(block), 0) << c.fault;
        const auto status = send(c.bad);
        // A missing reply fails here, before *status is read.
        ASSERT_TRUE(status) << c.fault;
        EXPECT_EQ(*status, kStatusBadChunk) << c.fault;
        // No refused case may complete an upload, even when c.before already held the first
        // chunks.
        EXPECT_EQ(board().firmwareUploads(), 0) << c.fault;
    }
}

TEST_F(SimboardFirmware, AnUploadGoesOnAfterARefusedChunk)
{
    const auto image = Image(1300);
    const auto blocks = Chunks(image);
    ASSERT_EQ(send(blocks[0]), 0);
    // blocks[2] after blocks[0] is a gap and is refused, but the progress made so far is kept.
    // blocks[1] and then blocks[2] still finish the same image.
    ASSERT_EQ(send(blocks[2]), kStatusBadChunk);
    ASSERT_EQ(send(blocks[1]), 0);
    ASSERT_EQ(send(blocks[2]), 0);
    EXPECT_EQ(board().firmwareImage(), image);
}

TEST_F(SimboardFirmware, MallocFailureSwitchAnswers20ToTheFirstChunk)
{
    // Set before board() runs, so the board is built with the fault.
    setup_.faults.firmwareMallocFail = true;
    const auto blocks = Chunks(Image(1300));
    EXPECT_EQ(send(blocks[0]), link::ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL);
    // The first chunk failed, so no upload has begun, and blocks[1] is refused like any later
    // chunk that comes before a first one.
    EXPECT_EQ(send(blocks[1]), kStatusBadChunk);
    EXPECT_EQ(board().firmwareUploads(), 0);
}

TEST_F(SimboardFirmware, UploadNeedsTheLogin)
{
    // A board built directly skips the fixture's login, so the first chunk comes from a client
    // that is not logged in.
    SimulatedBoard board(setup_);
    const auto blocks = Chunks(Image(100));
    EXPECT_EQ(
        StatusOf(board, 0, SetRequest(link::OPCODE_UPGRADE_FIRMWARE, blocks[0])), link::CONFIG_LOGGED_OUT);
}

TEST_F(SimboardFirmware, BoardRestartsAfterTheLastChunk)
{
    setup_.restartAfterFirmware = true;
    const auto blocks = Chunks(Image(700));
    ASSERT_EQ(send(blocks[0]), 0);
    // After a middle chunk of the two-chunk 700-byte image, the board has not yet begun to
    // restart.
    EXPECT_FALSE(board().restarting());
    ASSERT_EQ(send(blocks[1]), 0) << "the last chunk is answered before the restart";
    EXPECT_TRUE(board().restarting());
}

TEST_F(SimboardFirmware, TheChunkToldToFailGetsItsStatusAndIsNotStored)
{
    // Counting here starts at 1, so chunk 2 is blocks[1], which gets firmwareFailStatus instead of
    // 0.
    setup_.faults.firmwareFailChunk = 2;
    setup_.faults.firmwareFailStatus = link::CONFIG_LOGGED_OUT;
    const auto blocks = Chunks(Image(1300));
    ASSERT_EQ(send(blocks[0]), 0);
    EXPECT_EQ(send(blocks[1]), link::CONFIG_LOGGED_OUT);
    // The failed chunk was not stored, so blocks[2] after it is a gap and is refused. The upload
    // never completes.
    EXPECT_EQ(send(blocks[2]), kStatusBadChunk) << "the failed chunk was stored";
    EXPECT_EQ(board().firmwareUploads(), 0);

    // The same two faults can also be set from a scenario's [board] section, by the keys
    // firmware_fail_chunk and firmware_fail_status.
    const auto parsed = ParseScenario("[board]\nfirmware_fail_chunk = 3\nfirmware_fail_status = 81\n");
    ASSERT_TRUE(parsed.errors.empty());
    EXPECT_EQ(parsed.scenario.boards.at(0).faults.firmwareFailChunk, 3);
    EXPECT_EQ(parsed.scenario.boards.at(0).faults.firmwareFailStatus, 81);
}
