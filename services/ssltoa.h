// ssltoa: (module under construction)
#pragma once
