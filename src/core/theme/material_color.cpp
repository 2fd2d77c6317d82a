/*
 * Builds one scheme from the seed colour, then looks up every public role's name and colour
 * against it.
 */
#include "core/theme/material_color.h"

#include "core/theme/dynamic_color.h"

namespace velomere::theme {

std::vector<SchemeRole> tonalSpotScheme(uint32_t seedArgb, bool dark) {
    const detail::DynamicScheme scheme =
        detail::makeTonalSpotScheme(seedArgb, dark, /*contrastLevel=*/0.0);
    std::vector<SchemeRole> roles;
    roles.reserve(detail::kPublicRoleCount);
    for (int i = 0; i < detail::kPublicRoleCount; ++i) {
        // The cast relies on Role counting from 0 without gaps; a role added after SurfaceTint is
        // not reported.
        const auto role = static_cast<detail::Role>(i);
        roles.push_back({std::string(detail::roleName(role)), detail::roleArgb(scheme, role)});
    }
    return roles;
}

}  // namespace velomere::theme
