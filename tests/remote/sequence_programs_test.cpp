/*
 * Loads sequence files from a temporary folder and runs them against a door that records the
 * commands it is given. Each load names a file, and the answer is either empty for success or a
 * refusal with a code and a detail text. The fixture first writes the files and then builds the
 * SequencePrograms over them, with a clock the test moves by hand. Running, pausing and stopping
 * are then followed through the state, the step number and the recorded commands. A last test has
 * no usable folder at all.
 */
#include "sequence_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "recording_door.h"
#include "scpi_error.h"
#include "temporary_folder.h"

namespace korvand::scpi {
namespace {

namespace fs = std::filesystem;
using sequence_testing::At;
using sequence_testing::RecordingDoor;
using sequence_testing::Trace;

// Two steps of 10 s each. The second also has an end condition and leaves the ramp column empty.
constexpr const char* TwoSteps =
    "voltage,current,output,duration_s,until,ramp\n"
    "12,1.5,on,10,,jump\n"
    "13.8,1,on,10,current<0.2,\n";

// The parent folders are made first, since an ofstream creates none. The stream is a temporary and
// closes at the end of its statement, so the file is complete when Write() returns.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A sequence folder with a few files, and the folder beside it that must stay out of reach.
class SequenceProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Write(served() / "charge.csv", TwoSteps);
        Write(served() / "lab" / "burn-in.csv", TwoSteps);
        Write(served() / "bad.csv",
              "voltage,current,output,duration_s,until,ramp\n12,1,on,10,,\n# fine\n99,1,on,10,,\n");
        // The content is a good sequence, so a refusal can come from the file's place alone.
        Write(m_root.path() / "private" / "secret.csv", TwoSteps);
        // The link's own path lies inside the folder and its target outside, so comparing names
        // would not be enough to refuse it.
        fs::create_symlink(m_root.path() / "private" / "secret.csv", served() / "link.csv");
        // The folder is taken as it is when the server starts.
        made.emplace(runner, served(), Scale{}, [this] { return At(now); });
    }
    fs::path served() const { return m_root.path() / "sequences"; }

    // The order of these members matters: the runner refers to the door, and the programs to the
    // runner, so each is built after what it uses and destroyed before it.
    testing::TemporaryFolder m_root;
    RecordingDoor door;
    SequenceRunner runner{door, Scale{}};
    // In milliseconds: the 10 s of a step are over at 10'000.
    long long now = 0;
    SequencePrograms& programs() { return *made; }
    // Optional because it can be built only after SetUp() has written the folder.
    std::optional<SequencePrograms> made;
};

TEST_F(SequenceProgramsTest, LoadsOnlyFilesInsideTheFolderAndSaysWhyOthersAreRefused) {
    struct Case {
        std::string path;
        int code;                // 0: loads
        const char* detailPart;  // in the refusal's detail
    };
    // A path is judged by where it leads: "lab/../charge.csv" and the absolute path of charge.csv
    // both load, while "../private/secret.csv" is refused.
    const Case cases[] = {
        {"charge.csv", 0, ""},
        {"lab/burn-in.csv", 0, ""},
        {"lab/../charge.csv", 0, ""},
        {(served() / "charge.csv").string(), 0, ""},
        {"../private/secret.csv", SettingsConflict, "outside the sequence folder"},
        {(m_root.path() / "private" / "secret.csv").string(), SettingsConflict, "outside"},
        {"link.csv", SettingsConflict, "outside"},
        {"/etc/passwd", SettingsConflict, "outside"},
        {"missing.csv", FileNameNotFound, "no file"},
        {"lab", FileNameNotFound, "no file"},
        {"", FileNameNotFound, "no file name"},
        {"bad.csv", ExecutionError, "line 4: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<ProgramRefusal> refusal = programs().load(c.path);
        if (c.code == 0) {
            // The text after << is evaluated only when the check fails, so an empty refusal is not
            // dereferenced here.
            EXPECT_FALSE(refusal) << refusal->detail;
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, c.code);
        EXPECT_NE(refusal->detail.find(c.detailPart), std::string::npos) << refusal->detail;
    }
    EXPECT_TRUE(door.commands.empty()) << "loading sends nothing";
}

TEST_F(SequenceProgramsTest, RunsPausesAndStopsTheLoadedSequence) {
    // An empty result means success, so the arrow relies on a refusal being there.
    EXPECT_EQ(programs().run()->code, SettingsConflict) << "nothing loaded";
    EXPECT_EQ(programs().pause()->code, SettingsConflict) << "nothing running";
    ASSERT_FALSE(programs().load("charge.csv"));
    // A refused load keeps what was loaded.
    ASSERT_TRUE(programs().load("bad.csv"));
    // A load does not start anything: the state stays Stopped and the step 0, while steps of a run
    // count from 1.
    EXPECT_EQ(programs().state(), ProgramState::Stopped);
    EXPECT_EQ(programs().step(), 0);

    EXPECT_FALSE(programs().run());
    // Both set-points go out before the switch, so the output comes on at the step's values: 12 V
    // as V120 and 1.5 A as I15.
    EXPECT_EQ(door.commands, (Trace{"V120", "I15", "on"}));
    EXPECT_EQ(programs().state(), ProgramState::Running);
    EXPECT_EQ(programs().step(), 1);
    now = 10'000;
    // The step changes on a tick, not by the clock alone. At 10'000 ms the first step's time is
    // up.
    runner.tick(At(now));
    EXPECT_EQ(programs().step(), 2);
    EXPECT_FALSE(programs().pause());
    EXPECT_EQ(programs().state(), ProgramState::Paused);
    EXPECT_FALSE(programs().pause()) << "paused already";
    EXPECT_FALSE(programs().run()) << "resumes";
    EXPECT_EQ(programs().state(), ProgramState::Running);
    programs().stop();
    EXPECT_EQ(programs().state(), ProgramState::Stopped);
    EXPECT_EQ(door.commands.back(), "off");
    // The count is taken after the first stop, whose "off" is already in it, so one more command
    // from the second stop would show.
    const std::size_t sent = door.commands.size();
    programs().stop();
    EXPECT_EQ(door.commands.size(), sent) << "stopping nothing sends nothing";
}

TEST(SequenceProgramsWithoutAFolderTest, RefusesEveryLoad) {
    RecordingDoor door;
    SequenceRunner runner{door, Scale{}};
    // An empty path stands for no folder given, the other for one that does not exist. Both must
    // give a refusal on load and not an exception from the constructor.
    for (const fs::path& folder : {fs::path(), fs::path("/no/such/folder")}) {
        SequencePrograms programs{runner, folder, Scale{}};
        const std::optional<ProgramRefusal> refusal = programs.load("charge.csv");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, SettingsConflict);
    }
}

}  // namespace
}  // namespace korvand::scpi
