// protocols/notice_templates_builtin.h - the shipped notice templates, built
// into the program (generated from protocols/templates/ at build time).
// Used only by protocols/notice_templates.cpp.
#pragma once

struct BuiltInNoticeTemplateEntry {
  const char* name;  // the file name, e.g. "DSN.tpl"
  const char* text;  // lines ended by CR LF
};
extern const BuiltInNoticeTemplateEntry kBuiltInNoticeTemplates[];
extern const unsigned kBuiltInNoticeTemplateCount;
