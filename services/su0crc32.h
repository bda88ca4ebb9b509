// su0crc32: (module under construction)
#pragma once
