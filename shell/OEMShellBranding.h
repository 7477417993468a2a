// The shell's brand texts and pictures from the edition's branding object that the device
// manager keeps (core/OEMBranding.h): banner, build version, contact data, toolbar pictures
// and the window icon. Without such an object, and for a picture or icon the edition does
// not have, the default branding answers. Used on the GUI thread.
#pragma once
#include "shell/Branding.h"

class COEMShellBranding : public IShellBranding {
public:
    QString Name() const override;
    QString VersionText() const override;
    QString BuildVersion() const override;
    BrandContact Contact() const override;
    QPixmap Image(int id, const QSize& size) const override;
    QPixmap Icon() const override;
};
