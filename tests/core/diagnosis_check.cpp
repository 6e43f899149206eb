// A download that fails at one frame: its cause, code and words, the resends
// on the way, and nothing sent after it.
#include "tests/core/diagnosis_check.h"

#include <chrono>

#include "tests/core/engine_output.h"

namespace drovik::coretest {

std::string DiagnosisCaseName(const ::testing::TestParamInfo<DiagnosisCase>& info) {
    return std::string(info.param.pszName);
}

TEST_P(FailureDiagnosis, NamesWhatTheModuleDid) {
    const DiagnosisCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    options.protocol.watchdog_ms = 0;  // the module keeps its place while the tool gives up
    c.inject(options.faults);
    StartModule(options);
    UseImage(PatternBytes(65536 + 4000, 31));  // blocks of 32 frames and 2
    EXPECT_EQ(RunDetectAndDownload(60000), 0) << Transcript();

    EXPECT_EQ(engine_.m_Failure.cause, c.cause);
    EXPECT_STREQ(engine_.m_Failure.Code(), c.pszCode);
    EXPECT_EQ(engine_.m_Failure.nBlock, 2);
    EXPECT_EQ(engine_.m_Failure.nFrame, 2);
    EXPECT_EQ(engine_.m_Failure.dwAddress, 0x800u);
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find(c.pszWords), std::string::npos) << reason;
    EXPECT_NE(reason.find("frame 2 of image block 2"), std::string::npos) << reason;
    EXPECT_NE(reason.find("\n\n"), std::string::npos) << "what happened, then what to do: " << reason;

    // The first block went through; the resends of the frame, then the end.
    std::vector<std::string> expectedSteps = {"waiting", "detected", "first stage", "block 1 of 2"};
    expectedSteps.insert(expectedSteps.end(), c.resends.begin(), c.resends.end());
    expectedSteps.push_back(std::string("failed: ") + c.pszCode);
    EXPECT_EQ(StepNames(Steps()), expectedSteps);

    test::PauseFor(100);  // anything the tool still sent has arrived
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.image_frames, 33 + 1 + static_cast<int>(c.resends.size())) << Transcript();
    EXPECT_EQ(counters.blocks_programmed, 1) << "no PROG after the frame given up";
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
    EXPECT_EQ(counters.checks_failed, 0)
        << "the module found nothing wrong in what came, not even after a restart\n"
        << Transcript();
    EXPECT_EQ(ModuleEvents(sim::EventKind::kControl),
              (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004",
                                        "PROG: block 1 programmed, 32 frames, 65536 bytes"}))
        << "nothing after the first block's PROG";
    EXPECT_EQ(engine_.m_nSent, 33u * 2048u) << "only the accepted frames count";
}

}  // namespace drovik::coretest
