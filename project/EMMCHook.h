// The loaded project's eMMC options (tag EMMCOPTION and the ExtCSD configuration tag), as
// the project's own code reaches them. The object is made by the eMMC room (project/emmc/).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "devices/IDownloadProject.h"

class CSerial;

class IProjEMMCOption : public IEMMCDownload {
public:
    // Reads a tag EMMCOPTION payload: 1, or 0 for an unsupported copy selection; a short
    // payload throws the serialiser's exception.
    virtual int ReadOptionTag(CSerial& stream) = 0;
    // Keeps the ExtCSD configuration tag's payload: 0, or -1.
    virtual int ReadExtCSDCfgTag(CSerial& stream) = 0;
    // 16-bit sum over the image chunks (stored at 1022/1023 of the driver configuration block).
    virtual uint16_t PartitionSum() const = 0;
    // The checksum report as text (CR LF lines); empty when no options were read.
    virtual std::string ChecksumReport() = 0;
    virtual void Clear() = 0;
};

std::unique_ptr<IProjEMMCOption> NewProjEMMCOption();
