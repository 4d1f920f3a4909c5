// Request set-up: response defaults, stacks, dates, definition tables, the
// server URL, the script and page path pieces, the site directories, the
// file-creation mask, counter files and the cart, in their fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

// Map-file settings and site directories. A field that the map file or the
// set-up may leave unset is an optional.
struct SiteState {
  std::string map_file_name;            // map file looked for last
  std::string map_text;                 // text of the map file (or of its "usefile")
  uint8_t install_mode = 0;             // no map file was found
  std::optional<std::string> install_root;
  uint8_t x_mode = 0;                   // program name ends with "x" or "x.cgi"
  std::string domain;
  std::optional<std::string> https_domain;
  std::string https_port = "443";
  std::optional<std::string> server_url;
  std::string webroot;
  std::string global_dir;
  std::string mirror_dir;
  std::string library_dir;
  std::string command_dir;
  std::optional<std::string> subweb;
  std::optional<std::string> cipher_key;
  std::string script_name;
  std::optional<std::string> access_mode;
  std::string uni_file, order_file, cart_file;
  std::string domain_tag_file = "domain.tag";
};

// Script and page paths.
struct PathState {
  std::string page_url_path;
  std::string path_translated;
  std::string request_path;
  std::optional<std::string> script_base_name;
  std::optional<std::string> script_dir_path;
  std::string script_url_path;
  std::string form_dir;
  std::string relative_base_dir;
  std::optional<std::string> department;
  std::optional<std::string> shop_dir;
  std::string shop_path;
  std::optional<std::string> sub_path;
  std::string page_name;
  std::optional<std::string> page_ext;
  std::string page_path;
  std::string page_dir;
  std::string form_name;
  std::string path_prefix;
  uint8_t plain_path = 0;
  uint8_t ftp_page = 0;
  Span page_text;  // source text of the page file (kept alive by KeepText)
};

// Runs the whole set-up of a request (after the driver has made the context).
void SetupRequest();
