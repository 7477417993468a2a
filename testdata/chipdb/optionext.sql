-- Per-chip overrides of two option defaults (extend/OptionExt.db).
--   EraseOpt: 0 program without erase, 1 program erases, 2 (default) erase only when the
--             blank check fails.
--   HiLoVerify: 1 high verify, 2 low verify, 3 both, 0 neither.
CREATE TABLE ManuTable    (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE AdapterTable (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE OptionExtTable (
  ID         INTEGER PRIMARY KEY,
  ChipName   TEXT NOT NULL,
  ManuID     INTEGER NOT NULL,
  AdapterID  INTEGER NOT NULL,
  HiLoVerify INTEGER DEFAULT 0,
  EraseOpt   INTEGER DEFAULT 2
);

INSERT INTO ManuTable (ID, Name) VALUES (1, 'Aldren'), (2, 'Bexley Micro'), (3, 'Corvane');
INSERT INTO AdapterTable (ID, Name) VALUES
  (1, 'SOP8-U01'), (2, 'PLCC32-U07'),
  -- listed twice: a lookup on this adapter fails
  (3, 'DUP-ADAPTER'), (4, 'DUP-ADAPTER');

INSERT INTO OptionExtTable (ID, ChipName, ManuID, AdapterID, HiLoVerify, EraseOpt) VALUES
  -- program without erasing, verify high and low
  (1, 'KF39VF040', 3, 2, 3, 0),
  -- program always erases
  (2, 'KS24C256', 3, 1, 0, 1),
  -- the pair that the chip database lists under two makers: two entries
  (3, 'KT24C02', 1, 1, 1, 2),
  (4, 'KT24C02', 2, 1, 2, 2);
