-- The demo shop's database catalogue, loaded by scripts/demo into its
-- private MariaDB server.
CREATE DATABASE shop CHARACTER SET utf8mb4;
USE shop;
CREATE TABLE products (
  sku VARCHAR(8) NOT NULL PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  price DECIMAL(8,2) NOT NULL
);
INSERT INTO products VALUES ('A1', 'apple', 5.00);
