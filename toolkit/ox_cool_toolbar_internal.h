// toolkit/ox_cool_toolbar_internal.h - the process-wide custom-button
// templates, shared by the toolbar's customisation and its saved state.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "toolkit/ox_cool_toolbar.h"

namespace toolkit {

struct TemplateRegistry {
  std::vector<uint32_t> keys;  // in the order they were registered
  std::map<uint32_t, CustomButtonRecord> records;
};

TemplateRegistry& CustomButtonTemplates();

}  // namespace toolkit
