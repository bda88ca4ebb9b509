// su0con: (module under construction)
#pragma once
