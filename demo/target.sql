-- Demo target database: one live account (NORTH) and one deleted one (OLDCO), users of both,
-- and a few master records of NORTH; PG01 and PHONE share their keys with ACME's records in
-- the source, so "Check For Updates" has something to overwrite.
-- A live record has opstatus ' ' (one blank); 'D' marks a deleted one.

INSERT INTO ccaccnts (Account, opstatus, CretDate, LUseDate, LastUser, AccName, Address, Phone, MaxComps) VALUES
    ('NORTH', ' ', '10052000', '14102003', 'KBROWN', 'Northern Provisions',  '40 High Street, York YO1 8RS',   '01904 496 660', 300),
    ('OLDCO', 'D', '01041996', '30061999', 'RWHITE', 'Old Company Trading',  '5 Canal Wharf, Leeds LS11 5PY', '0113 496 0770', 50);

INSERT INTO ccuser (userid, account, opstatus, UserName) VALUES
    ('KBROWN', 'NORTH', ' ', 'Karen Brown'),
    ('TGREEN', 'NORTH', ' ', 'Tom Green'),
    ('LEAVER', 'NORTH', 'D', 'Left the company'),
    ('RWHITE', 'OLDCO', ' ', 'Ray White');

INSERT INTO cSetSea2 (Account, SeaNo, Tagger) VALUES
    ('NORTH', 1, 'ALL');

INSERT INTO cProdgrp (Account, opstatus, LUseDate, LastUser, ProdGrp, Descr) VALUES
    ('NORTH', ' ', '14102003', 'KBROWN', 'PG01', 'Cereals'),
    ('NORTH', ' ', '14102003', 'KBROWN', 'PG20', 'Tinned Goods');

INSERT INTO cProduct (Account, opstatus, LUseDate, LastUser, ProdCode, ProdGrp, Descr, Price) VALUES
    ('NORTH', ' ', '14102003', 'KBROWN', 'TB400', 'PG20', 'Baked Beans 400g', 0.45);

INSERT INTO ccSource (Account, opstatus, LUseDate, LastUser, SrcCode, Descr) VALUES
    ('NORTH', ' ', '14102003', 'TGREEN', 'PHONE', 'Phone call'),
    ('NORTH', ' ', '14102003', 'TGREEN', 'WEB', 'Web form');

INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName, Country) VALUES
    ('NORTH', ' ', '14102003', 'KBROWN', 'N001', 'Northern Canners', 'England');
