// Request set-up: response defaults, stacks, dates, definition tables, the
// server URL, the script and page path pieces, the site directories, the
// file-creation mask, counter files and the cart, in their fixed order.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_objects.h"
#include "runtime/text.h"

// The three in-memory definition tables ("formtags", "alltags",
// "static_tags"), owned by the request. Each holds the text "VIRTUAL" and an
// empty definition index; FileObjectState points at them.
struct DefinitionTableSet {
  std::array<FileObject, 3> tables;
  DefinitionTableSet() = default;
  DefinitionTableSet(const DefinitionTableSet&) = delete;
  DefinitionTableSet& operator=(const DefinitionTableSet&) = delete;
  ~DefinitionTableSet();  // frees the indexes (touches no request state)
};

// Map-file settings and site directories. A field that the map file or the
// set-up may leave unset is an optional; an empty text counts as unset for
// the directories and counter files.
struct SiteState {
  std::string map_file_name;            // map file looked for last
  Span map_text;                        // text of the map file (or of its "usefile"), kept
  std::vector<std::string> config_paths;  // the map file and its "usefile" files, as opened
  uint8_t map_search_done = 0;          // the map file was looked for (map_text set when found)
  uint8_t install_mode = 0;             // no map file was found
  std::optional<std::string> install_root;
  uint8_t x_mode = 0;                   // program name ends with "x" or "x.cgi"
  std::string domain;
  std::optional<std::string> https_domain;
  std::string https_port = "443";
  std::optional<std::string> server_url;  // unset when scheme and host do not fit a path
  std::string webroot;
  std::string global_dir;
  std::string mirror_dir;
  std::string library_dir;
  std::string command_dir;
  std::optional<std::string> subweb;
  std::optional<std::string> cipher_key;
  std::optional<std::string> script_name;  // map key "script-name", else SCRIPT_NAME
  std::optional<std::string> access_mode;
  std::string uni_file, order_file, cart_file;
  std::string domain_tag_file = "domain.tag";
  DefinitionTableSet definition_tables;
};

// Script and page paths.
struct PathState {
  std::string page_url_path;
  std::string path_translated;  // empty when unset (page path from "X_PATH_INFO")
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
  std::string page_name;  // empty when the request path names no page
  std::optional<std::string> page_ext;
  std::string page_path;
  std::string page_dir;
  std::string form_name;
  std::string path_prefix;
  uint8_t plain_path = 0;
  uint8_t ftp_page = 0;
  Span page_text;  // source text of the page file (kept alive by KeepText)
};

// Process-wide: the file-creation mask (installed with umask), widened by
// the map file's "access" key together with the permission bits of files the
// file layer creates (g_new_file_mode, files.h). Both outlive a restart.
extern mode_t g_file_creation_mask;

// Runs the whole set-up of a request (after the driver has made the context).
void SetupRequest();
void ResponseDefaults();
void MakeStaticTags();
// Sets site.server_url from SERVER_URL or SERVER_PORT and the domain.
void ComputeServerUrl();
// Splits a request path into the page name, extension, sub path, shop and
// department pieces (the "setform" verb uses it too).
void SplitRequestPath(Span path);
// The script directory and base name from the script name.
void ScriptPathPieces();
// The web root from PATH_TRANSLATED when the map file gave none (error 29
// when neither exists).
void DefaultWebRoot();
