// Libraries and modules opened at their first use: a module is opened only from a folder
// and a file that no other user may change, and a library or function that is missing
// gives a reason instead of a crash.

#include "platform/Sharedlibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace veltrane::platform;

namespace {

// Each test gets a fresh folder under /tmp, made in SetUp and removed with everything in it in
// TearDown, so no test sees another's modules or permissions. The tests copy the sample module
// built beside them into sub-folders with chosen modes and owners. They then check that
// OpenModuleIn either opens the module and resolves its function, or refuses it with a reason that
// names the fault. Further tests check that OpenSystemFunctions either fills its slots or names
// the missing library or function. The last checks that ModuleFunctionAddress gives the same
// reason when the same failing lookup is repeated.
class SharedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place and creates the folder, so the name must sit in a
        // writable char array, not a string literal.
        char folderTemplate[] = "/tmp/veltrane-module-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder_ = folderTemplate;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder_;
};

TEST_F(SharedLibraryTest, AModuleIsOpenedOnlyWhereNoOtherUserMayChangeIt)
{
    const struct {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        uid_t owner; // of the file; 0 leaves it the running user's
        const char* refusal; // empty: the module opens
    } cases[] = {
        { "private folder and file", 0700, 0644, 0, "" },
        { "folder others may write to", 0777, 0644, 0, "may be changed by other users" },
        { "file its group may write to", 0755, 0664, 0, "may be changed by other users" },
        { "file of another user", 0755, 0644, 54321, "belongs to another user" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // &c - cases is the case's index, so each case gets its own sub-folder (0, 1, 2, 3) and
        // one case's modes never affect another's.
        const std::string folder = folder_ + "/" + std::to_string(&c - cases);
        std::filesystem::create_directory(folder);
        const std::string file = folder + "/sample-module.so";
        std::filesystem::copy_file(VELTRANE_SAMPLE_MODULE, file);
        // The modes are set explicitly because create_directory applies the umask and copy_file
        // keeps the source file's mode; only chmod makes them exactly what the case names.
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // Giving a file away needs privilege. Without it, the case cannot be built, so the test is
        // skipped rather than failed. GTEST_SKIP leaves the whole test, which is harmless here
        // because this is the last case.
        if (c.owner != 0 && ::chown(file.c_str(), c.owner, c.owner) != 0)
            GTEST_SKIP() << "no right to give a file to another user";

        SharedLibrary module = SharedLibrary::OpenModuleIn({ folder }, "sample-module.so");
        // An empty refusal marks the one case that is expected to open.
        if (*c.refusal == '\0') {
            int (*answer)() = nullptr;
            ASSERT_TRUE(module.ok()) << module.error();
            ASSERT_TRUE(module.resolve(answer, "VeltraneSampleAnswer")) << module.error();
            EXPECT_EQ(answer(), 42);
        } else {
            EXPECT_FALSE(module.ok());
            // Only a fragment of the reason is matched, so the message may carry the path or other
            // words around it.
            EXPECT_NE(module.error().find(c.refusal), std::string::npos) << module.error();
        }
    }
}

TEST_F(SharedLibraryTest, EachFolderThatDidNotServeSaysWhy)
{
    std::filesystem::create_directory(folder_ + "/open");
    std::filesystem::copy_file(VELTRANE_SAMPLE_MODULE, folder_ + "/open/sample-module.so");
    ASSERT_EQ(::chmod((folder_ + "/open").c_str(), 0777), 0);
    // /none is never created and /open is world-writable, so neither folder serves. The error must
    // then carry both reasons: the missing path, followed by ": ", and the permission refusal.
    SharedLibrary module
        = SharedLibrary::OpenModuleIn({ folder_ + "/none", folder_ + "/open" }, "sample-module.so");
    EXPECT_FALSE(module.ok());
    EXPECT_NE(module.error().find(folder_ + "/none/sample-module.so: "), std::string::npos) << module.error();
    EXPECT_NE(module.error().find("may be changed by other users"), std::string::npos) << module.error();

    // A module found in a later folder is opened.
    std::filesystem::create_directory(folder_ + "/mine");
    ASSERT_EQ(::chmod((folder_ + "/mine").c_str(), 0700), 0);
    std::filesystem::copy_file(VELTRANE_SAMPLE_MODULE, folder_ + "/mine/sample-module.so");
    // The refused /open folder stays first in the list, which shows that a refusal in one folder
    // does not end the search.
    EXPECT_TRUE(
        SharedLibrary::OpenModuleIn({ folder_ + "/open", folder_ + "/mine" }, "sample-module.so").ok());
}

TEST_F(SharedLibraryTest, AMissingLibraryOrFunctionIsAnErrorAndLeavesTheSlotsEmpty)
{
    using Length = std::size_t(const char*);
    Length* length = nullptr;
    // This slot starts non-null, so the check after the failing call proves the slot was cleared,
    // not merely left alone.
    Length* missing = [](const char*) -> std::size_t { return 0; };
    std::string error;

    // Every function found: each slot holds its function.
    ASSERT_TRUE(SharedLibrary::OpenSystemFunctions("libc.so.6", { FunctionSlot("strlen", length) }, error))
        << error;
    ASSERT_NE(length, nullptr);
    // The slot now holds libc's strlen, so "four" gives 4.
    EXPECT_EQ(length("four"), 4u);

    // One function missing: no success, and the reason names it.
    EXPECT_FALSE(SharedLibrary::OpenSystemFunctions("libc.so.6",
        { FunctionSlot("strlen", length), FunctionSlot("veltrane_no_such_function", missing) }, error));
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(error.find("veltrane_no_such_function"), std::string::npos) << error;

    // No such library.
    EXPECT_FALSE(SharedLibrary::OpenSystemFunctions(
        "libveltrane-no-such.so.7", { FunctionSlot("strlen", length) }, error));
    // length still held strlen from the earlier calls, so a null here shows that a failed library
    // load empties even a slot that was filled before.
    EXPECT_EQ(length, nullptr);
    EXPECT_NE(error.find("libveltrane-no-such.so.7"), std::string::npos) << error;
}

TEST_F(SharedLibraryTest, AMissingModuleFunctionIsRememberedWithItsReason)
{
    std::string error;
    EXPECT_EQ(ModuleFunctionAddress("veltrane-no-such-module.so", "Anything", error), nullptr);
    EXPECT_NE(error.find("veltrane-no-such-module.so"), std::string::npos) << error;
    std::string again;
    EXPECT_EQ(ModuleFunctionAddress("veltrane-no-such-module.so", "Anything", again), nullptr);
    // again starts empty, so equality shows the second call wrote the same reason as the first
    // rather than leaving the string untouched.
    EXPECT_EQ(again, error);
}

} // namespace
