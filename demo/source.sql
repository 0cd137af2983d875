-- Demo source database: four live accounts and one deleted one, their users, and the master
-- files of ACME (every table) and BRIGHT (some tables) to import from.
-- A live record has opstatus ' ' (one blank); 'D' marks a deleted one.

INSERT INTO ccaccnts (Account, opstatus, CretDate, LUseDate, LastUser, AccName, Address, Phone, MaxComps) VALUES
    ('ACME',    ' ', '04021998', '17112003', 'JSMITH', 'Acme Foods Ltd',        '12 Mill Lane, Leeds LS1 4AB',        '0113 496 0101', 500),
    ('BRIGHT',  ' ', '21061999', '02092003', 'MLEE',   'Bright Home Products',  'Unit 7, Quay Park, Hull HU2 8QT',    '01482 496 220', 250),
    ('COAST',   ' ', '13032001', '13032001', 'JSMITH', 'Coastline Leisure',     '3 Esplanade, Whitby YO21 3EN',       '01947 496 330', 100),
    ('DELTA',   'D', '30091997', '11012000', 'APATEL', 'Delta Electricals',     '88 Station Road, Derby DE1 2RN',     '01332 496 440', 150),
    ('Harbour', ' ', '08082002', '19102003', 'MLEE',   'Harbour Bakeries',      '1 Dock Street, Grimsby DN31 1SX',    '01472 496 550', 75);

INSERT INTO ccuser (userid, account, opstatus, UserName) VALUES
    ('JSMITH', 'ACME',    ' ', 'John Smith'),
    ('APATEL', 'ACME',    ' ', 'Anita Patel'),
    ('OLDHAND','ACME',    'D', 'Former Supervisor'),
    ('MLEE',   'BRIGHT',  ' ', 'Mei Lee'),
    ('SROWE',  'COAST',   ' ', 'Sam Rowe'),
    ('PHUNT',  'Harbour', ' ', 'Paula Hunt');

INSERT INTO cSetSea2 (Account, SeaNo, Tagger) VALUES
    ('ACME',   1, 'ALL'),
    ('BRIGHT', 1, 'ALL');

-- ACME: every master table.
INSERT INTO cProdgrp (Account, opstatus, LUseDate, LastUser, ProdGrp, Descr) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'PG01', 'Breakfast Cereals'),
    ('ACME', ' ', '17112003', 'JSMITH', 'PG02', 'Biscuits'),
    ('ACME', ' ', '02102003', 'APATEL', 'PG03', 'Frozen Desserts'),
    ('ACME', 'D', '15012001', 'APATEL', 'PG09', 'Discontinued Lines');

INSERT INTO cProduct (Account, opstatus, LUseDate, LastUser, ProdCode, ProdGrp, Descr, Price) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'CF500', 'PG01', 'Corn Flakes 500g',          1.49),
    ('ACME', ' ', '17112003', 'JSMITH', 'OB750', 'PG01', 'Oat Bran Crunch 750g',      2.15),
    ('ACME', ' ', '02102003', 'APATEL', 'DG200', 'PG02', 'Digestives 200g',           0.69),
    ('ACME', ' ', '02102003', 'APATEL', 'CC150', 'PG02', 'Chocolate Chip Cookies',    0.99),
    ('ACME', ' ', '28092003', 'APATEL', 'VT1L',  'PG03', 'Vanilla Ice Cream 1 litre', 1.89);

INSERT INTO csubgrp (Account, opstatus, LUseDate, LastUser, SubGrp, Descr) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'FOR', 'Foreign Body'),
    ('ACME', ' ', '17112003', 'JSMITH', 'PKG', 'Packaging'),
    ('ACME', ' ', '17112003', 'JSMITH', 'QUA', 'Quality');

INSERT INTO ccGroup (Account, opstatus, LUseDate, LastUser, CompGrp, SubGrp, Descr) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'FOR-GLS', 'FOR', 'Glass found in product'),
    ('ACME', ' ', '17112003', 'JSMITH', 'FOR-MTL', 'FOR', 'Metal found in product'),
    ('ACME', ' ', '17112003', 'JSMITH', 'PKG-SEAL', 'PKG', 'Seal broken or missing'),
    ('ACME', ' ', '02102003', 'APATEL', 'QUA-TST', 'QUA', 'Taste not as expected');

INSERT INTO csubsafe (Account, opstatus, LUseDate, LastUser, SubSafe, Descr) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'INJ', 'Injury'),
    ('ACME', ' ', '17112003', 'JSMITH', 'ILL', 'Illness'),
    ('ACME', ' ', '17112003', 'JSMITH', 'NONE', 'No safety issue');

INSERT INTO ccSafety (Account, opstatus, LUseDate, LastUser, SafeCode, SubSafe, Descr, Severity) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'INJ-CUT', 'INJ',  'Cut to mouth or hand',       3),
    ('ACME', ' ', '17112003', 'JSMITH', 'INJ-TTH', 'INJ',  'Broken tooth',               4),
    ('ACME', ' ', '17112003', 'JSMITH', 'ILL-STM', 'ILL',  'Stomach upset',              2),
    ('ACME', ' ', '17112003', 'JSMITH', 'NONE',    'NONE', 'No injury or illness',       0);

INSERT INTO ccSource (Account, opstatus, LUseDate, LastUser, SrcCode, Descr) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'PHONE', 'Telephone care line'),
    ('ACME', ' ', '17112003', 'JSMITH', 'LETTER', 'Letter'),
    ('ACME', ' ', '17112003', 'JSMITH', 'EMAIL', 'E-mail'),
    ('ACME', ' ', '02102003', 'APATEL', 'TSTD', 'Trading Standards');

INSERT INTO cFrom (Account, opstatus, LUseDate, LastUser, FromCode, Descr, Town) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'SUP01', 'Northgate Supermarket', 'Leeds'),
    ('ACME', ' ', '17112003', 'JSMITH', 'SUP02', 'Valley Foodstore',      'Halifax'),
    ('ACME', ' ', '02102003', 'APATEL', 'CNV01', 'Corner Convenience',    'Wakefield');

INSERT INTO cExtact (Account, opstatus, LUseDate, LastUser, ActCode, Descr, Notes) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'LTR', 'Apology letter sent',    'Standard letter A'),
    ('ACME', ' ', '17112003', 'JSMITH', 'VCH', 'Voucher issued',         'Up to 5 pounds'),
    ('ACME', ' ', '17112003', 'JSMITH', 'RTN', 'Sample return requested', NULL);

INSERT INTO cIntact (Account, opstatus, LUseDate, LastUser, ActCode, Descr, Notes) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'LAB', 'Sent to laboratory',     'Results within 10 days'),
    ('ACME', ' ', '17112003', 'JSMITH', 'QAM', 'Raised with QA manager', NULL),
    ('ACME', ' ', '02102003', 'APATEL', 'SUPP', 'Supplier notified',     'Copy to purchasing');

INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName, Country) VALUES
    ('ACME', ' ', '17112003', 'JSMITH', 'M001', 'Acme Foods Leeds Plant', 'England'),
    ('ACME', ' ', '17112003', 'JSMITH', 'M002', 'Dunmore Bakeries',       'Ireland'),
    ('ACME', ' ', '02102003', 'APATEL', 'M003', 'Nordic Ices AB',         'Sweden');

-- BRIGHT: some of the tables.
INSERT INTO cProdgrp (Account, opstatus, LUseDate, LastUser, ProdGrp, Descr) VALUES
    ('BRIGHT', ' ', '02092003', 'MLEE', 'KIT', 'Kitchenware'),
    ('BRIGHT', ' ', '02092003', 'MLEE', 'CLN', 'Cleaning Products');

INSERT INTO cProduct (Account, opstatus, LUseDate, LastUser, ProdCode, ProdGrp, Descr, Price) VALUES
    ('BRIGHT', ' ', '02092003', 'MLEE', 'K-KET17', 'KIT', 'Kettle 1.7 litre',        19.99),
    ('BRIGHT', ' ', '02092003', 'MLEE', 'K-TST2',  'KIT', 'Two-slice Toaster',       14.50),
    ('BRIGHT', ' ', '02092003', 'MLEE', 'C-SPR500','CLN', 'Surface Spray 500ml',      1.29);

INSERT INTO ccSource (Account, opstatus, LUseDate, LastUser, SrcCode, Descr) VALUES
    ('BRIGHT', ' ', '02092003', 'MLEE', 'PHONE', 'Customer helpline'),
    ('BRIGHT', ' ', '02092003', 'MLEE', 'SHOP', 'Returned to shop');

INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName, Country) VALUES
    ('BRIGHT', ' ', '02092003', 'MLEE', 'M100', 'Shenzhen Homewares Co', 'China'),
    ('BRIGHT', ' ', '02092003', 'MLEE', 'M101', 'Bright Chemicals Hull', 'England');
