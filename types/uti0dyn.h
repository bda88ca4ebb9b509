// uti0dyn: (module under construction)
#pragma once
