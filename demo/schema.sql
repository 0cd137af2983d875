-- Tables of a complaint-system database file as Kelvane reads and writes them.
-- Text columns compare and sort without regard to letter case, as the complaint system's
-- own engine does. Every master table has Account, opstatus, LUseDate and LastUser first and
-- its key at column position 4.

CREATE TABLE ccaccnts (
    Account   TEXT COLLATE NOCASE,
    opstatus  TEXT COLLATE NOCASE,
    CretDate  TEXT COLLATE NOCASE,
    LUseDate  TEXT COLLATE NOCASE,
    LastUser  TEXT COLLATE NOCASE,
    AccName   TEXT COLLATE NOCASE,
    Address   TEXT COLLATE NOCASE,
    Phone     TEXT COLLATE NOCASE,
    MaxComps  INTEGER
);

CREATE TABLE ccuser (
    userid    TEXT COLLATE NOCASE,
    account   TEXT COLLATE NOCASE,
    opstatus  TEXT COLLATE NOCASE,
    UserName  TEXT COLLATE NOCASE
);

CREATE TABLE cSetSea2 (
    Account   TEXT COLLATE NOCASE,
    SeaNo     INTEGER,
    Tagger    TEXT COLLATE NOCASE
);

CREATE TABLE cProdgrp (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, ProdGrp TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE);
CREATE TABLE cProduct (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, ProdCode TEXT COLLATE NOCASE, ProdGrp TEXT COLLATE NOCASE,
    Descr TEXT COLLATE NOCASE, Price REAL);
CREATE TABLE csubgrp (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, SubGrp TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE);
CREATE TABLE ccGroup (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, CompGrp TEXT COLLATE NOCASE, SubGrp TEXT COLLATE NOCASE,
    Descr TEXT COLLATE NOCASE);
CREATE TABLE csubsafe (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, SubSafe TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE);
CREATE TABLE ccSafety (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, SafeCode TEXT COLLATE NOCASE, SubSafe TEXT COLLATE NOCASE,
    Descr TEXT COLLATE NOCASE, Severity INTEGER);
CREATE TABLE ccSource (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, SrcCode TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE);
CREATE TABLE cFrom (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, FromCode TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE,
    Town TEXT COLLATE NOCASE);
CREATE TABLE cExtact (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, ActCode TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE,
    Notes TEXT COLLATE NOCASE);
CREATE TABLE cIntact (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, ActCode TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE,
    Notes TEXT COLLATE NOCASE);
CREATE TABLE cManufac (
    Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE, LUseDate TEXT COLLATE NOCASE,
    LastUser TEXT COLLATE NOCASE, ManuCode TEXT COLLATE NOCASE, ManuName TEXT COLLATE NOCASE,
    Country TEXT COLLATE NOCASE);

-- The key of each master table, indexed as the complaint system keeps it.
CREATE INDEX cProdgrp_key ON cProdgrp (ProdGrp);
CREATE INDEX cProduct_key ON cProduct (ProdCode);
CREATE INDEX csubgrp_key ON csubgrp (SubGrp);
CREATE INDEX ccGroup_key ON ccGroup (CompGrp);
CREATE INDEX csubsafe_key ON csubsafe (SubSafe);
CREATE INDEX ccSafety_key ON ccSafety (SafeCode);
CREATE INDEX ccSource_key ON ccSource (SrcCode);
CREATE INDEX cFrom_key ON cFrom (FromCode);
CREATE INDEX cExtact_key ON cExtact (ActCode);
CREATE INDEX cIntact_key ON cIntact (ActCode);
CREATE INDEX cManufac_key ON cManufac (ManuCode);
