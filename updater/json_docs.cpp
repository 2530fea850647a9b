#include "json_docs.h"

#include <stdexcept>

Json read_record(const std::string&) { return Json::object(); }
Json read_manifest(const std::string& path) { throw std::runtime_error("not yet: " + path); }
std::string record_text(const Json& record) { return record.dump(); }
void write_record(const std::string& path, Json, const Json&) { throw std::runtime_error("not yet: " + path); }
