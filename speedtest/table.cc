// The comparison table: nine reference machines and this run's figures
// through their digit masks, on rows 8 to 20.
#include "speedtest.h"

#include "console/console.h"

static_assert(rule_line.size() == 69 && header_line.size() == 69);
static_assert(own_row_text.size() == 32);

void show_results(float steps_per_second, float elapsed_seconds)
{
	write_text_item(8, 1, rule_line);
	write_text_item(9, 1, header_line);
	for (const reference_row &reference : reference_rows)
		write_text_item(reference.row, 1, reference.text);
	write_text_item(19, 1, rule_line);
	write_text_item(20, 1, own_row_text);
	write_text_item(20, 28, format_with_mask(steps_per_second, speed_mask));
	write_text_item(20, 49, time_label_text);
	write_text_item(20, 59, format_with_mask(elapsed_seconds, time_mask));
}
