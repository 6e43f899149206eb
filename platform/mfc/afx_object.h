// afx_object.h - CObject and run-time class information.
//
// Every class of the layer derives from CObject. A class that writes
// DECLARE_DYNAMIC(cls) in its declaration and IMPLEMENT_DYNAMIC(cls, base) in
// one source file gets a static CRuntimeClass record (name, size, base record);
// RUNTIME_CLASS(cls) names that record and IsKindOf walks the chain of bases.
// Dynamic creation (DECLARE_DYNCREATE) is not provided: nothing creates
// objects by class name.
//
// Thread rules: the records are constant after static initialisation; any
// thread may read them.
#pragma once

#include "platform/win32/win32.h"

class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                   // 0xFFFF: not serialisable
    CObject* (*m_pfnCreateObject)();  // always null here
    const CRuntimeClass* m_pBaseClass;

    // TRUE when this class is pBaseClass or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;

protected:
    CObject() = default;

public:
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                      \
    const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                         0xFFFFu, nullptr,                                  \
                                                         &base_class_name::class##base_class_name};         \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
