-- Layout of a chip database: one row of table chip per chip and adapter; the other tables
-- give the names behind the ids of a chip row.  Ids start at 1; an optional id of 0 means
-- "none".
CREATE TABLE manufacture (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE adapter     (id INTEGER PRIMARY KEY, name TEXT NOT NULL, value INTEGER NOT NULL DEFAULT 0);
CREATE TABLE package     (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE chiptype    (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE algofile    (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE fpgafile    (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE appfile     (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE spcfile     (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE mstkofile   (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE helpfile    (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE chip (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL,
  manuid      INTEGER NOT NULL,
  adapterid   INTEGER NOT NULL,
  adapter2id  INTEGER DEFAULT 0,
  adapter3id  INTEGER DEFAULT 0,
  packid      INTEGER NOT NULL,
  typeid      INTEGER NOT NULL,
  algofileid  INTEGER NOT NULL,
  fpgafileid  INTEGER NOT NULL,
  fpgafile2id INTEGER DEFAULT 0,
  appfileid   INTEGER NOT NULL,
  spcfileid   INTEGER DEFAULT 0,
  mstkfileid  INTEGER DEFAULT 0,
  buffsize    INTEGER DEFAULT 0,
  chipinfo    TEXT,
  buffinfo    TEXT,
  debug       INTEGER DEFAULT 0,
  opcfgmask   INTEGER DEFAULT 0,
  version     INTEGER DEFAULT 0,
  modifyinfo  TEXT,
  devid       INTEGER DEFAULT 0,
  drvparam    INTEGER DEFAULT 0,
  sectorsize  INTEGER DEFAULT 0,
  helpfileid  INTEGER DEFAULT 0,
  progtype    INTEGER DEFAULT 0
);
CREATE INDEX chip_name ON chip(name);
CREATE INDEX adapter_name ON adapter(name);
