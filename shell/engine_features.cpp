/*
 * Looks up a WebKit feature by its identifier and switches it on in a settings object. The lookup
 * hands out its own reference, which the enabling function drops once the setting is made.
 */
#include "shell/engine_features.hpp"

namespace trelvo {

WebKitFeature* find_engine_feature(std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  for (gsize i = 0; !found && i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // The added reference keeps the feature alive after the list is released below.
    if (identifier == webkit_feature_get_identifier(feature)) found = webkit_feature_ref(feature);
  }
  webkit_feature_list_unref(features);
  return found;
}

bool enable_engine_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeature* feature = find_engine_feature(identifier);
  if (!feature) return false;
  webkit_settings_set_feature_enabled(settings, feature, TRUE);
  webkit_feature_unref(feature);
  return true;
}

}  // namespace trelvo
