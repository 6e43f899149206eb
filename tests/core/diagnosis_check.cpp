// A download that fails at one frame: its cause, code and words, the resends
// on the way, and nothing sent after it.
#include "diagnosis_check.h"

#include <chrono>

namespace drovik::coretest {

std::string DiagnosisCaseName(const ::testing::TestParamInfo<DiagnosisCase>& info) {
    return std::string(info.param.pszName);
}

TEST_P(FailureDiagnosis, NamesWhatTheModuleDid) {
    const DiagnosisCase& c = GetParam();
    sim::SimOptions options = QuickModule();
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

    std::vector<std::string> resends;
    std::string last;
    for (const CDownloadStep& step : Steps()) {
        if (step.kind == DownloadStepKind::Resend) resends.push_back(StepName(step));
        last = StepName(step);
    }
    EXPECT_EQ(resends, c.resends);
    EXPECT_EQ(last, std::string("failed: ") + c.pszCode);

    test::PauseFor(100);  // anything the tool still sent has arrived
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.image_frames, 33 + 1 + static_cast<int>(c.resends.size())) << Transcript();
    EXPECT_EQ(counters.blocks_programmed, 1) << "no PROG after the frame given up";
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
    EXPECT_TRUE(TraceLines("sent EOT").empty());
    EXPECT_EQ(engine_.m_nSent, 33u * 2048u) << "only the accepted frames count";
}

}  // namespace drovik::coretest
