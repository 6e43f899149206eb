// object.cpp - CObject and the run-time class records.
#include "platform/mfc/afx_object.h"

// Type tests follow m_pBaseClass from an object's own class record upwards, and the chain ends at
// this record because it has no base.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFFu, nullptr,
                                             nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
        // Records are compared by address, so a class counts as derived from itself and a null
        // argument gives FALSE.
        if (c == pBaseClass) return TRUE;
    }
    return FALSE;
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }
