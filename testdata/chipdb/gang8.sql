-- Chips only the eight-socket and eMMC programmers carry (chipdata_KX200.dbs).
INSERT INTO chip (id, name, manuid, adapterid, adapter2id, adapter3id, packid, typeid,
                  algofileid, fpgafileid, fpgafile2id, appfileid, spcfileid, mstkfileid,
                  buffsize, chipinfo, buffinfo, debug, opcfgmask, version, modifyinfo,
                  devid, drvparam, sectorsize, helpfileid, progtype) VALUES
  -- KMC8G: eMMC of 7.3 GiB.  The database holds the full size, the chip record takes
  -- its low 32 bits (0xD5A00000) and a high word of 0.  Program type 1: all eight
  -- sockets on by default.
  (100, 'KMC8G', 4, 8, 0, 0, 6, 6, 6, 3, 4, 2, 0, 0,
   0x1D5A00000, '8 GB eMMC 5.1', 'User 0x0-0x1D59FFFFF', 0, 0x63, 2,
   'HS400 timing', 0x15010, 0x600, 512, 0, 1),
  -- KM25Q80 on the eight-socket gang adapter, with the Gang8 FPGA file.
  (101, 'KM25Q80', 1, 9, 0, 0, 1, 1, 1, 1, 4, 1, 0, 0,
   1048576, '8 Mbit serial NOR flash, 3.3 V', 'Main 0x0-0xFFFFF', 0, 0x111EB, 3,
   'first release', 0xEF4014, 0x21, 4096, 0, 1),
  -- KMC16G: an eMMC whose projects come from a master card (program type 3).
  (102, 'KMC16G', 4, 8, 0, 0, 6, 6, 6, 3, 4, 2, 0, 0,
   0x3A3E00000, '16 GB eMMC 5.1', 'User 0x0-0x3A3DFFFFF', 0, 0x63, 1,
   'master card', 0x15011, 0x600, 512, 0, 3),
  -- KMC64K: a master-card eMMC with a 64 KiB buffer (driver parameter 0x601), small
  -- enough for projects created from parameters to be downloaded and programmed in tests.
  (103, 'KMC64K', 4, 8, 0, 0, 6, 6, 6, 3, 4, 2, 0, 0,
   0x10000, '64 KiB eMMC test part', 'User 0x0-0xFFFF', 0, 0x63, 1,
   'master card, small', 0x15012, 0x601, 512, 0, 3);
