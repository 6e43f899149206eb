// The parts without windows: CString, run-time class information, message
// map lookup along the chain of bases, the resource tables and
// InitCommonControlsEx.
#include "platform/mfc/mfc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- CString -------------------------------------------------------------------

TEST(CStringTest, ConvertsFormatsAndCompares) {
    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty, "");
    CString port;
    // Format replaces the whole content, and the result converts implicitly to LPCSTR for the
    // comparison. The checks below put a literal on either side of == and a CString on the right,
    // so each operand order needs its own working overload.
    port.Format("COM%d", 3);
    EXPECT_STREQ(port, "COM3");
    EXPECT_TRUE(port == "COM3");
    EXPECT_TRUE("COM3" == port);
    EXPECT_TRUE(port != CString("COM4"));
    EXPECT_TRUE(port < CString("COM4"));
    // Compare distinguishes case: "COM3" and "com3" differ.
    EXPECT_NE(port.Compare("com3"), 0);
    CString progress;
    progress.Format("Downloading %d %% ...", 42);
    EXPECT_STREQ(progress, "Downloading 42 % ...");
    const LPCSTR raw = progress;
    EXPECT_STREQ(raw, "Downloading 42 % ...");
    // The cast selects the constructor taking LPCSTR. A null pointer must give an empty string,
    // not a read through null.
    CString nullText(static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(nullText.IsEmpty());
    EXPECT_STREQ(CString("ab") + "cd" + CString("ef"), "abcdef");
    CString huge;
    // A field width of 5000 pads the single digit with 4999 spaces, so the length shows whether
    // Format sizes its buffer to the result.
    huge.Format("%5000d", 1);
    EXPECT_EQ(std::strlen(huge), 5000u) << "no fixed buffer";
}

TEST(CStringTest, LoadStringReadsTheStringTable) {
    // These entries go into a table outside the test object, so the ids must not clash with those
    // of other tests in the same program.
    AfxRegisterString(61001, "&About Drovik...");
    AfxRegisterString(61002, "");
    struct Case {
        UINT id;
        BOOL loaded;
        const char* text;
    };
    // An entry registered with empty text (61002) reports FALSE just like an id that was not
    // registered (61003); a caller cannot tell the two apart by the result.
    for (const Case c :
         {Case{61001, TRUE, "&About Drovik..."}, Case{61002, FALSE, ""}, Case{61003, FALSE, ""}}) {
        SCOPED_TRACE(c.id);
        // Starting with text shows that a failed load also clears the string instead of leaving
        // the old value.
        CString s("previous");
        EXPECT_EQ(s.LoadString(c.id), c.loaded);
        EXPECT_STREQ(s, c.text);
    }
}

// ---- Run-time classes -----------------------------------------------------------

class CBaseThing : public CObject {
    DECLARE_DYNAMIC(CBaseThing)
};
IMPLEMENT_DYNAMIC(CBaseThing, CObject)

class CDerivedThing : public CBaseThing {
    DECLARE_DYNAMIC(CDerivedThing)
};
IMPLEMENT_DYNAMIC(CDerivedThing, CBaseThing)

TEST(RuntimeClassTest, NamesBasesAndKinds) {
    CDerivedThing derived;
    CBaseThing base;
    // Going through a CObject reference proves that GetRuntimeClass is virtual and reports the
    // object's real class.
    const CObject& asObject = derived;
    EXPECT_STREQ(asObject.GetRuntimeClass()->m_lpszClassName, "CDerivedThing");
    // Class records are compared by address, so each class must have exactly one record.
    EXPECT_EQ(asObject.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CBaseThing));
    EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CBaseThing)));
    EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(base.IsKindOf(RUNTIME_CLASS(CDerivedThing)));
    EXPECT_FALSE(derived.IsKindOf(RUNTIME_CLASS(CWnd)));
    // The dialog is only constructed, with no Create call, because class information needs no
    // window.
    CDialog dialog(1);
    EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_STREQ(dialog.GetRuntimeClass()->m_lpszClassName, "CDialog");
    EXPECT_EQ(RUNTIME_CLASS(CDialog)->m_pBaseClass, RUNTIME_CLASS(CWnd));
}

// ---- Message maps ----------------------------------------------------------------

class CBaseTarget : public CWnd {
public:
    // Handlers append here in the order they run, so a test can check both which one ran and how
    // often.
    std::vector<std::string> calls;
    afx_msg void OnBaseOnly() { calls.push_back("base only"); }
    afx_msg void OnShared() { calls.push_back("base shared"); }
    afx_msg void OnSysCommand(UINT nID, LPARAM) { calls.push_back("base syscommand " + std::to_string(nID)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseTarget, CWnd)
ON_COMMAND(100, &CBaseTarget::OnBaseOnly)
ON_BN_CLICKED(200, &CBaseTarget::OnShared)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
public:
    // This hides the base handler and does not override it, as neither is virtual. The derived
    // map's own entry for 200 is what makes it win.
    afx_msg void OnShared() { calls.push_back("derived shared"); }
    afx_msg void OnSelection() { calls.push_back("selchange"); }
    afx_msg void OnSysCommand(UINT nID, LPARAM) {
        calls.push_back("derived syscommand " + std::to_string(nID));
    }
    // The value is only a marker for the return path and must not be used as a real cursor.
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x1234); }
    DECLARE_MESSAGE_MAP()
};

// Id 100 is left out on purpose, so a lookup for it has to go on to the map of CBaseTarget.
BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
ON_BN_CLICKED(200, &CDerivedTarget::OnShared)
ON_CBN_SELCHANGE(300, &CDerivedTarget::OnSelection)
ON_WM_SYSCOMMAND()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

TEST(MessageMapTest, TheMostDerivedEntryWinsAndBasesAreSearchedNext) {
    CDerivedTarget target;
    struct Case {
        UINT id;
        int code;
        BOOL handled;
        const char* call;
    };
    // ON_COMMAND entries match code 0, which is also the value of BN_CLICKED. That is why {100, 0}
    // finds the base entry, while {300, BN_CLICKED} misses the entry made for CBN_SELCHANGE.
    const std::vector<Case> cases = {
        {200, BN_CLICKED, TRUE, "derived shared"},
        {100, 0, TRUE, "base only"},
        {300, CBN_SELCHANGE, TRUE, "selchange"},
        {300, BN_CLICKED, FALSE, nullptr},  // the right id with another notification
        {999, BN_CLICKED, FALSE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // One target serves all cases, so calls left from the previous case would spoil the count.
        target.calls.clear();
        EXPECT_EQ(target.OnCmdMsg(c.id, c.code), c.handled);
        if (c.call) {
            // Exactly one call means the search stops at the first match: for 200 the base handler
            // must not run after the derived one. The assertion also guards the index below.
            ASSERT_EQ(target.calls.size(), 1u);
            EXPECT_EQ(target.calls[0], c.call);
        } else {
            EXPECT_TRUE(target.calls.empty());
        }
    }
    // For a plain base object the search starts at its own map, so the derived entry for 200 plays
    // no part.
    CBaseTarget base;
    EXPECT_TRUE(base.OnCmdMsg(200, BN_CLICKED));
    EXPECT_EQ(base.calls, std::vector<std::string>{"base shared"});
}

TEST(MessageMapTest, WindowMessagesReachTheirHandlersThroughWindowProc) {
    CDerivedTarget target;
    // WM_COMMAND carries the id in the low word and the notification in the high word.
    target.WindowProc(WM_COMMAND, MAKEWPARAM(300, CBN_SELCHANGE), 0);
    // The handler receives wParam as its id, so 0x0010 is logged as decimal 16.
    target.WindowProc(WM_SYSCOMMAND, 0x0010, 0);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"selchange", "derived syscommand 16"}));
    // The handler's return value must come back as the message result, not just be dropped after
    // the call.
    EXPECT_EQ(target.WindowProc(WM_QUERYDRAGICON, 0, 0), 0x1234);
    CBaseTarget base;
    EXPECT_EQ(base.WindowProc(WM_QUERYDRAGICON, 0, 0), 0) << "no entry: default handling";
    EXPECT_EQ(target.FindMessageEntry(WM_PAINT), nullptr);
    // CDerivedTarget has this entry itself, whereas WM_PAINT above appears in neither of the two
    // test maps.
    ASSERT_NE(target.FindMessageEntry(WM_SYSCOMMAND), nullptr);
}

// ---- Resources and common controls ----------------------------------------------

TEST(ResourceTest, RegisteringAgainReplacesAndLookupsOfUnknownIdsFindNothing) {
    AfxDialogTemplate first;
    first.caption = "First";
    AfxRegisterDialogTemplate(61100, first);
    AfxDialogTemplate second;
    second.caption = "Second";
    AfxRegisterDialogTemplate(61100, second);
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(AfxFindDialogTemplate(61100));
    EXPECT_EQ(AfxFindDialogTemplate(61100)->caption, "Second");
    EXPECT_FALSE(AfxFindDialogTemplate(61101));
    EXPECT_EQ(AfxFindIconData(61102), nullptr);
    EXPECT_EQ(AfxFindBitmapData("NO_SUCH_BITMAP"), nullptr);
    const unsigned char bytes[] = {1, 2, 3};
    // The size is passed explicitly since the data is binary and has no terminator; the lookup
    // must return exactly these three bytes.
    AfxRegisterBitmap("THREE", bytes, sizeof bytes);
    ASSERT_NE(AfxFindBitmapData("THREE"), nullptr);
    EXPECT_EQ(*AfxFindBitmapData("THREE"), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(CommonControlsTest, AcceptsOnlyARecordOfTheRightSize) {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    // Two 4-byte fields without padding make 8 bytes, the size that dwSize has to state.
    EXPECT_EQ(sizeof(INITCOMMONCONTROLSEX), 8u);
    EXPECT_TRUE(InitCommonControlsEx(&init));
    // Only the stated size changes here, from 8 to 12, so the refusal can come from nothing else.
    init.dwSize = 12;
    EXPECT_FALSE(InitCommonControlsEx(&init));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
}

}  // namespace
