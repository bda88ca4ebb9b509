// uti0vtpb: (module under construction)
#pragma once
