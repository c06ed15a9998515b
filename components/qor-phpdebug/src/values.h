#pragma once

// How Xdebug's <property> elements read as debug adapter variables.

#include <string>

#include "qor/phpdebug/dbgp.h"

namespace qor::phpdebug {

// An element's text, base64-decoded when its encoding says so.
std::string dbgp_element_text(const XmlElement& element);

// The value as a user reads it: 6, "text", true, null, array(3), stdClass, uninitialized.
std::string property_display_value(const XmlElement& property);

// The PHP type name shown beside it (int, string, array, the class of an object).
std::string property_type(const XmlElement& property);

// True when the property has members to expand (an array or object that is not empty).
bool property_has_children(const XmlElement& property);

}  // namespace qor::phpdebug
