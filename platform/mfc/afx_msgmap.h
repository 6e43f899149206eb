// afx_msgmap.h - message maps: CCmdTarget and the map macros.
//
// How it works
//   Each class that writes DECLARE_MESSAGE_MAP() has one static table of
//   entries (message or notification, control id, handler), built between
//   BEGIN_MESSAGE_MAP(cls, base) and END_MESSAGE_MAP() in a source file. The
//   table is chained to the base class's table, so a lookup searches the most
//   derived class first and falls back through its bases; the first match
//   handles the message. Window messages reach the map through
//   CWnd::WindowProc; control notifications and commands arrive as
//   WM_COMMAND (id in the low word of wParam, notification code in the high
//   word) and are looked up by OnCmdMsg. Clicks, selection changes and menu
//   choices of the underlying widgets all enter here, so a handler cannot
//   tell whether the message came from the user or from SendMessage.
//
//   Handlers keep their signatures: ON_WM_SYSCOMMAND() calls
//   void OnSysCommand(UINT nID, LPARAM lParam), ON_WM_PAINT() void OnPaint(),
//   ON_WM_QUERYDRAGICON() HCURSOR OnQueryDragIcon(), ON_MESSAGE(msg, f) a
//   member LRESULT f(WPARAM, LPARAM) of the window, and ON_COMMAND,
//   ON_BN_CLICKED, ON_CBN_SELCHANGE a void member without arguments. A handler
//   of the wrong type does not compile.
//
// Thread rules: maps are constant; handlers always run on the user-interface
// thread (the layer carries calls of other threads over to it).
#pragma once

#include "platform/mfc/afx_object.h"
#include "platform/mfc/afx_types.h"

class CCmdTarget;
class CWnd;

using AFX_PMSG = void (CCmdTarget::*)();

// The handler signatures a map entry can have.
enum AfxSig : UINT {
    AfxSig_end = 0,  // marks the end of a table
    AfxSig_vv,       // void f() of the target     (commands, notifications)
    AfxSig_wnd_vv,   // void CWnd::f()             (WM_PAINT)
    AfxSig_vwl,      // void CWnd::f(UINT, LPARAM) (WM_SYSCOMMAND)
    AfxSig_hv,       // HCURSOR CWnd::f()          (WM_QUERYDRAGICON)
    AfxSig_lwl,      // LRESULT CWnd::f(WPARAM, LPARAM) (ON_MESSAGE)
};

// The handler of an entry; nSig says which member is set.
union AfxHandler {
    AFX_PMSG pfn;
    void (CWnd::*pfnWnd_vv)();
    void (CWnd::*pfnWnd_vwl)(UINT, LPARAM);
    HCURSOR (CWnd::*pfnWnd_hv)();
    LRESULT (CWnd::*pfnWnd_lwl)(WPARAM, LPARAM);
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message; WM_COMMAND for commands and notifications
    UINT nCode;     // notification code (BN_CLICKED, CBN_SELCHANGE); 0 for commands
    UINT nID;       // control or command id (first of a range)
    UINT nLastID;   // last id of the range
    UINT nSig;      // an AfxSig
    AfxHandler handler;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;

    // Looks a command or notification up in the map chain and calls the
    // handler. Returns TRUE when a handler ran.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

    // Finds the entry for a window message (not WM_COMMAND) in the map chain,
    // most derived class first; nullptr when no class maps it.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage) const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// clang-format off
#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                   \
        using ThisClass = theClass;                                                     \
        using TheBaseClass = baseClass;                                                 \
        static_cast<void>(sizeof(ThisClass));                                           \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                               \
            {0, 0, 0, 0, AfxSig_end, {nullptr}}                                         \
        };                                                                              \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,         \
                                              &_messageEntries[0]};                     \
        return &messageMap;                                                             \
    }

#define ON_COMMAND(id, memberFxn)                                                       \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_vv,            \
     {.pfn = static_cast<AFX_PMSG>(memberFxn)}},

#define ON_CONTROL(code, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     AfxSig_vv, {.pfn = static_cast<AFX_PMSG>(memberFxn)}},

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)

#define ON_WM_SYSCOMMAND()                                                              \
    {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl,                                                \
     {.pfnWnd_vwl = static_cast<void (CWnd::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand)}},

#define ON_WM_PAINT()                                                                   \
    {WM_PAINT, 0, 0, 0, AfxSig_wnd_vv,                                                  \
     {.pfnWnd_vv = static_cast<void (CWnd::*)()>(&ThisClass::OnPaint)}},

#define ON_MESSAGE(message, memberFxn)                                                  \
    {static_cast<UINT>(message), 0, 0, 0, AfxSig_lwl,                                   \
     {.pfnWnd_lwl = static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(memberFxn)}},

#define ON_WM_QUERYDRAGICON()                                                           \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv,                                              \
     {.pfnWnd_hv = static_cast<HCURSOR (CWnd::*)()>(&ThisClass::OnQueryDragIcon)}},
// clang-format on
