-- The demo shop's catalogue as a MariaDB database, for the database
-- catalogue page (web/sql/catalogue.vl). scripts/demo loads it into its
-- private server; the teas are those of web/shop/products.vdb.
CREATE DATABASE shop CHARACTER SET utf8mb4;
USE shop;
CREATE TABLE products (
  sku VARCHAR(8) NOT NULL PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  price DECIMAL(8,2) NOT NULL,
  grams INT NOT NULL
);
INSERT INTO products VALUES
  ('T01', 'Assam', 4.50, 100),
  ('T02', 'Darjeeling', 6.80, 100),
  ('T03', 'Earl Grey', 5.20, 100),
  ('T04', 'Green Sencha', 5.90, 100),
  ('T05', 'Jasmine', 6.10, 100),
  ('T06', 'Oolong', 7.40, 100),
  ('T07', 'Rooibos', 3.90, 150),
  ('T08', 'Chai Spice', 4.80, 120),
  ('T09', 'Peppermint', 3.20, 80);
