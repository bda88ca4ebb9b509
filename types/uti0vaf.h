// uti0vaf: (module under construction)
#pragma once
