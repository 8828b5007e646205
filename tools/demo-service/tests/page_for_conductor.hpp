#pragma once
// The real front end, pointed at another conductor. The page's conductor origin is fixed
// when it is built; a test against a conductor on an ephemeral port takes the embedded
// page and swaps that one literal in its scripts, so it runs the shipped bundle with no
// second build and no fixed port.

#include "kestrova/error.hpp"
#include "kestrova/shell/asset_table.hpp"

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::demo::testing {

class PageForConductor {
 public:
  // Fails when no script of `page` names `built_origin`: the swap would do nothing and
  // the page would call the real service.
  static Result<PageForConductor> make(const shell::AssetTable& page, std::string_view built_origin,
                                       std::string_view origin);

  PageForConductor(PageForConductor&&) = default;
  PageForConductor& operator=(PageForConductor&&) = default;
  PageForConductor(const PageForConductor&) = delete;
  PageForConductor& operator=(const PageForConductor&) = delete;

  // Points into this object: keep it alive while the table is in use.
  shell::AssetTable assets() const;

 private:
  PageForConductor() = default;
  // Lists: moving the object keeps the bytes where the entries point.
  std::list<std::string> paths_;
  std::list<std::vector<std::uint8_t>> streams_;
  std::vector<shell::Asset> entries_;
  std::vector<std::string_view> inline_script_hashes_;
};

}  // namespace kestrova::demo::testing
