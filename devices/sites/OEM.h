// The OEM branding object: the brand whose device types the operator may choose and the
// build-version text shown with it. The application shell may install its own factory;
// without one the plain object below serves.
#pragma once
#include <functional>

#include "platform/CString.h"

class COEMBase {
public:
    explicit COEMBase(const char* name) : m_name(name ? name : "") {}
    virtual ~COEMBase() = default;

    const CString& GetName() const { return m_name; }
    const CString& GetBuildVersion() const { return m_buildVersion; }
    void SetBuildVersion(const char* version) { m_buildVersion = version ? version : ""; }

    // Makes the object of a brand name: the maker's or the OEM partner's; any other name
    // gives the maker's object. The caller owns it; null when it cannot be made.
    static COEMBase* CreateOEM(const char* name);

    using Factory = std::function<COEMBase*(const char* name)>;
    // Replaces the factory CreateOEM uses (an empty function restores the plain one).
    static void SetFactory(Factory factory);

private:
    CString m_name;
    CString m_buildVersion;
};

// The OEM partner's brand name.
constexpr const char* kOEMPartnerName = "Quorvel";
