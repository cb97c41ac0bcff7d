#pragma once

// The plug-in's own identifiers: its definition, its vendor, and each component with its class
// and parameter identifiers. Fixed values: projects saved by the host name them.

#include "platform/avx/acf_types.h"

inline constexpr acfUID MID_ZELV_Plugin = acfUIDFromText("60500B42-3021-41EE-9928-0D214B827035");
inline constexpr acfUID QuenmarkVendorID = acfUIDFromText("94DC1C26-73EE-4D2F-8A9D-D50F13D5FF31");

// Component 0: the filter graph effect.
inline constexpr acfUID EID_ZELV_Effect = acfUIDFromText("A261118D-3007-4EF2-B403-9EA0C719BE8A");
inline constexpr acfUID CLSID_ZELV_Effect = acfUIDFromText("75987DB1-BF01-4A53-973E-566B86C2E301");
inline constexpr acfUID PID_ZELV_Graph = acfUIDFromText("11C539AC-2FE5-49EE-9CAC-E0651E413CD9");

// Component 1: the composite graph effect.
inline constexpr acfUID EID_ZELV_Composite = acfUIDFromText("FFB2DE80-80E0-4DF8-8E4B-FAAADE0470FF");
inline constexpr acfUID CLSID_ZELV_Composite = acfUIDFromText("7B30D702-93A5-4EE8-9B66-28C67D1C5996");
inline constexpr acfUID PID_ZELV_CompositeGraph = acfUIDFromText("1FBE94C8-B589-4778-ABD4-A4975B55E7B8");

// Component 2: the graph editor, the modal dialog of both graph effects.
inline constexpr acfUID CompID_ZELV_Editor = acfUIDFromText("5184FF1B-D9BB-4C49-9296-53F5FCAF2C90");
inline constexpr acfUID CLSID_ZELV_Editor = acfUIDFromText("D9524C20-BFD8-4671-AFFC-FBB9E1E9F0CC");

// Components 3 and 4: the standard blend effect and its overlay.
inline constexpr acfUID EID_ZELV_Blend = acfUIDFromText("DF4B0D16-0D46-495D-88F8-3B04CB34FABA");
inline constexpr acfUID CLSID_ZELV_Blend = acfUIDFromText("B89DBA2D-85F4-41CC-9CB9-2C3CAD561AF7");
inline constexpr acfUID PID_ZELV_Blend_Base = acfUIDFromText("A3E02DFF-DC15-4E04-9285-26FED849A300");
inline constexpr acfUID LID_ZELV_Blend_Base = acfUIDFromText("D93A7051-58AD-4D14-ADC5-CA2DD50D6700");
inline constexpr acfUID UID_ZELV_Blend_ModeItem_Base = acfUIDFromText("DCE8DD02-F972-481C-9DBB-6EDAC265B300");
inline constexpr acfUID CompID_ZELV_BlendOverlay = acfUIDFromText("59AF0DEE-2438-4F3F-AEDB-B11115FE64CF");
inline constexpr acfUID CLSID_ZELV_BlendOverlay = acfUIDFromText("92DA42A4-D224-4E6E-B7FC-21C084315AB5");

// Components 5 and 6: the realtime blend effect and its overlay.
inline constexpr acfUID EID_ZELV_BlendRealtime = acfUIDFromText("E29E7873-16BF-40A9-8DCE-175B46917A4F");
inline constexpr acfUID CLSID_ZELV_BlendRealtime = acfUIDFromText("B9003277-2AE6-4A30-BB07-B2FD5F91E2FB");
inline constexpr acfUID PID_ZELV_BlendRT_Base = acfUIDFromText("A34BCE86-8613-466F-BE19-BBC2BB7B2C00");
inline constexpr acfUID LID_ZELV_BlendRT_Base = acfUIDFromText("6318FF25-96C8-48C6-817D-28D7DE7BEE00");
inline constexpr acfUID UID_ZELV_BlendRT_ModeItem_Base =
    acfUIDFromText("CC4378DB-1581-4EFF-AA8D-6DA1E56E2600");
inline constexpr acfUID CompID_ZELV_BlendRealtimeOverlay =
    acfUIDFromText("C8032670-3010-4692-808E-7D15952B7BDE");
inline constexpr acfUID CLSID_ZELV_BlendRealtimeOverlay =
    acfUIDFromText("B81DB4EB-3661-444B-90BC-D944D7AA2729");

// Not one of Media Composer's attributes: a host that asks a graph effect for it gets what became
// of the frames the effect rendered since the host last asked, as UTF-8 text ("left black: ...",
// "passed through: ...", "rendered in part: ...", or "rendered in full, with a warning: ..." when a
// node the output's picture does not use cannot run), empty when each rendered in full. Every
// answer to Render is success, so this is how the stand-in host learns of its own frames' fate.
inline constexpr acfUID AVXATTR_ZELV_FrameReport = acfUIDFromText("DDF13E74-69B2-4F80-8249-D8F6CE4D768E");
