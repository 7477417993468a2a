// The brand texts and pictures the shell's windows show. The branding library installs
// its own; without one the texts below serve (the maker's edition).
#pragma once
#include <QPixmap>
#include <QString>

struct BrandContact {
    QString ProductName;
    QString Address;     // postal address block
    QString WebAddress;
    QString MailAddress;
};

class IShellBranding {
public:
    virtual ~IShellBranding() = default;
    // Brand name: "Norvane" is the maker's edition; any other name a partner's.
    virtual QString Name() const = 0;
    // The title's leading version text and the build version shown after "-GUI ".
    virtual QString VersionText() const = 0;
    virtual QString BuildVersion() const = 0;
    virtual BrandContact Contact() const = 0;
    // A picture of the brand by resource id at the size asked (toolbar images, icon).
    virtual QPixmap Image(int id, const QSize& size) const = 0;
    virtual QPixmap Icon() const = 0;
};

constexpr const char* kMakerBrand = "Norvane";

// The branding in use (the default one until another is installed; not owned).
IShellBranding& ShellBranding();
void SetShellBranding(IShellBranding* branding);
// The built-in branding (what ShellBranding() is while none is installed).
IShellBranding& DefaultShellBranding();
