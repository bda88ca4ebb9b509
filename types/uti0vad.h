// uti0vad: (module under construction)
#pragma once
