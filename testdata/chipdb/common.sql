-- Chips every chip database carries.  Operation-mask bits used below:
--   0x1 read, 0x2 program, 0x8 illegal check, 0x20 verify, 0x40 erase, 0x80 blank check,
--   0x100 secure, 0x400 insertion check on, 0x1000 ID check on, 0x4000 blank value 0x00,
--   0x8000 protect/unprotect, 0x10000 checksum compare, 0x40000 high/low verify,
--   0x100000 (with 0x400) insertion and pin check start off, 0x4000000 pin check on,
--   0x8000000 serial numbers allowed, 0x40000000 word addressing, 0x80000000 byte swap.
-- The usual operation set (read, program, verify, erase, blank check) is 0xE3.

INSERT INTO manufacture (id, name) VALUES
  (1, 'Aldren'), (2, 'Bexley Micro'), (3, 'Corvane'), (4, 'Dunmore Memory'),
  (5, 'Acme');  -- the maker of the demo's chip

-- An adapter's value travels with the chip record of every chip on that adapter.
INSERT INTO adapter (id, name, value) VALUES
  (1, 'SOP8-U01', 0x101),
  (2, 'TSOP48-U02', 0x230),
  (3, 'PLCC32-U07', 0x320),
  (4, 'DIP40-U08', 0x440),
  (5, 'WSON8-U06', 0x106),
  (6, 'SOP8-U09', 0x109),
  (7, 'SOP8 "N"-U10', 0x110),  -- the name holds double quotes
  (8, 'BGA153-E01', 0xE01),
  (9, 'SOP8-G8', 0x801),  -- the eight-socket gang adapter
  (10, 'AD-SOP8', 0x105);  -- the adapter of the demo's chip

INSERT INTO package (id, name) VALUES
  (1, 'SOP8'), (2, 'TSOP48'), (3, 'PLCC32'), (4, 'DIP40'), (5, 'WSON8'), (6, 'BGA153');

INSERT INTO chiptype (id, name) VALUES
  (1, 'Serial NOR'), (2, 'Parallel NOR'), (3, 'EEPROM'), (4, 'MCU'), (5, 'NAND'), (6, 'eMMC'),
  (7, 'SPI NOR');  -- the type of the demo's chip

INSERT INTO algofile (id, name) VALUES
  (1, 'spinor.ko'), (2, 'pnor.ko'), (3, 'eeprom.ko'), (4, 'mcu51.ko'), (5, 'nand.ko'), (6, 'emmc.ko');

INSERT INTO fpgafile (id, name) VALUES
  (1, 'fpga_std.bin'), (2, 'fpga_nand.bin'), (3, 'fpga_emmc.bin'), (4, 'fpga_gang8.bin');

INSERT INTO appfile (id, name) VALUES (1, 'app_std.bin'), (2, 'app_emmc.bin');
INSERT INTO spcfile (id, name) VALUES (1, 'nand_bbt.spc'), (2, 'spinor_otp.spc');
INSERT INTO mstkofile (id, name) VALUES (1, 'spinor_ext.mko');
INSERT INTO helpfile (id, name) VALUES (1, 'spinor.pdf'), (2, 'nand.pdf');

INSERT INTO chip (id, name, manuid, adapterid, adapter2id, adapter3id, packid, typeid,
                  algofileid, fpgafileid, fpgafile2id, appfileid, spcfileid, mstkfileid,
                  buffsize, chipinfo, buffinfo, debug, opcfgmask, version, modifyinfo,
                  devid, drvparam, sectorsize, helpfileid, progtype) VALUES
  -- KM25Q80: the plain serial NOR chip with the common operations, illegal check, secure,
  -- ID check and checksum compare (0x111EB); 1 MiB; every optional id 0.
  (1, 'KM25Q80', 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0,
   1048576, '8 Mbit serial NOR flash, 3.3 V', 'Main 0x0-0xFFFFF', 0, 0x111EB, 3,
   'first release', 0xEF4014, 0x21, 4096, 0, 0),
  -- The same chip on a second adapter.
  (2, 'KM25Q80', 1, 5, 0, 0, 5, 1, 1, 1, 0, 1, 0, 0,
   1048576, '8 Mbit serial NOR flash, 3.3 V', 'Main 0x0-0xFFFFF', 0, 0x111EB, 3,
   'first release', 0xEF4014, 0x21, 4096, 0, 0),
  -- KM25Q16: every optional id points to a row (second and third adapter, Gang8 FPGA,
  -- special, further and help files).
  (3, 'KM25Q16', 1, 1, 6, 5, 1, 1, 1, 1, 4, 1, 2, 1,
   2097152, '16 Mbit serial NOR flash, 3.3 V', 'Main 0x0-0x1FFFFF', 1, 0x111EB, 2,
   'OTP area added', 0xEF4015, 0x22, 4096, 1, 0),
  -- KM25Q32: optional ids that point to no row (99), NULL texts and NULL numbers.
  (4, 'KM25Q32', 1, 1, 99, 0, 1, 1, 1, 1, 99, 1, 99, 0,
   4194304, NULL, NULL, NULL, 0xE3, NULL, NULL, NULL, 0x23, NULL, 99, NULL),
  -- KE28C64: parallel EEPROM that is blank at 0x00 (0x40E3).
  (5, 'KE28C64', 3, 3, 0, 0, 3, 3, 3, 1, 0, 1, 0, 0,
   8192, '64 Kbit parallel EEPROM', 'Main 0x0-0x1FFF', 0, 0x40E3, 1,
   '', 0x28B4, 0x10, 64, 0, 0),
  -- KW29L16: 16-bit parallel NOR, word addressing and byte swap by default (0xC00000E3).
  (6, 'KW29L16', 2, 2, 0, 0, 2, 2, 2, 1, 0, 1, 0, 0,
   2097152, '16 Mbit parallel NOR flash, x16', 'Main 0x0-0x1FFFFF', 0, 0xC00000E3, 1,
   '', 0x22C3, 0x40, 65536, 0, 0),
  -- KS24C256: serial EEPROM that allows serial numbers (0x80000E3).
  (7, 'KS24C256', 3, 1, 0, 0, 1, 3, 3, 1, 0, 1, 0, 0,
   32768, '256 Kbit I2C EEPROM', 'Main 0x0-0x7FFF', 0, 0x80000E3, 1,
   '', 0, 0x11, 64, 0, 0),
  -- KP89S52: microcontroller with insertion check, ID check and pin check on, and secure
  -- (0x40015E3).
  (8, 'KP89S52', 2, 4, 0, 0, 4, 4, 4, 1, 0, 1, 0, 0,
   8192, '8 KiB flash 8051 MCU', 'Code 0x0-0x1FFF', 0, 0x40015E3, 4,
   '', 0x1D52, 0x51, 512, 0, 0),
  -- KP89S52L: the same family where insertion and pin check start off (0x41014E3).
  (9, 'KP89S52L', 2, 4, 0, 0, 4, 4, 4, 1, 0, 1, 0, 0,
   8192, '8 KiB flash 8051 MCU, low voltage', 'Code 0x0-0x1FFF', 0, 0x41014E3, 1,
   '', 0x1D53, 0x52, 512, 0, 0),
  -- KF39VF040: parallel NOR with protect/unprotect and high/low verify (0x480E3).
  (10, 'KF39VF040', 3, 3, 0, 0, 3, 2, 2, 1, 0, 1, 0, 0,
   524288, '4 Mbit parallel NOR flash', 'Main 0x0-0x7FFFF', 0, 0x480E3, 2,
   '', 0x30D7, 0x41, 4096, 0, 0),
  -- KN30F128: 128 Mbit NAND, 2 KiB pages with 64 spare bytes (16 MiB + 512 KiB).
  (11, 'KN30F128', 4, 2, 0, 0, 2, 5, 5, 2, 0, 1, 1, 0,
   17301504, '128 Mbit SLC NAND flash, 2048+64 byte pages', 'Main+Spare 0x0-0x107FFFF', 0, 0xEB, 1,
   '', 0xF133, 0x300, 135168, 2, 0),
  -- KT24C02 on SOP8-U01 under two makers: a lookup of this pair always finds two rows.
  (12, 'KT24C02', 1, 1, 0, 0, 1, 3, 3, 1, 0, 1, 0, 0,
   256, '2 Kbit I2C EEPROM', 'Main 0x0-0xFF', 0, 0xE3, 1, '', 0, 0x12, 8, 0, 0),
  (13, 'KT24C02', 2, 1, 0, 0, 1, 3, 3, 1, 0, 1, 0, 0,
   256, '2 Kbit I2C EEPROM', 'Main 0x0-0xFF', 0, 0xE3, 1, '', 0, 0x12, 8, 0, 0),
  -- KQ93C46'B: quotes in both the chip name and its adapter's name.
  (14, 'KQ93C46''B', 3, 7, 0, 0, 1, 3, 3, 1, 0, 1, 0, 0,
   128, '1 Kbit Microwire EEPROM', 'Main 0x0-0x7F', 0, 0xE3, 1, '', 0, 0x13, 2, 0, 0),
  -- KX25Q64 on AD-SOP8: the chip of the demo's and the bench's projects, with serial
  -- numbers allowed (0x80000E3); maker and type as the projects made for it record them.
  (15, 'KX25Q64', 5, 10, 0, 0, 1, 7, 1, 1, 4, 1, 0, 0,
   524288, '64 Mbit serial NOR flash (demo)', 'Main 0x0-0x7FFFF', 0, 0x80000E3, 3,
   '', 0x1234, 9, 4096, 0, 0);
