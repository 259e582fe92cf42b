// The bodies of validate's checks that live in files of their own, by what they check.
#pragma once

#include <string>

namespace quiran_sim {

// validate_checks_sink.cpp
void SinkExceptionContained(const std::string& path);
void SinkGoneAfterFound(const std::string& path);

// validate_checks_view.cpp
void NestedThroughDeclaredType(const std::string& path);
void NestedThroughOwnTypeId(const std::string& path);
void PathBreakOff(const std::string& path);
void PathTrailingDot(const std::string& path);
void PathEmptyComponents(const std::string& path);
void RefusedTextConversion(const std::string& path);
void UnresolvedTextFunction(const std::string& path);

// validate_checks_host.cpp
void AllocatorPerRequest(const std::string& path);
void NullArguments(const std::string& path);
void CreationFailuresLeaveNothing(const std::string& path);

}  // namespace quiran_sim
