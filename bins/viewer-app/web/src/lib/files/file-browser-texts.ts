// Texts of the file browser built from a count or a column name, in the page's language.
import type { Translate } from '$lib/devices/updater-badge';

export const deleteTitle = (count: number, t: Translate): string =>
  count === 0 ? t('ui.delete_nothing_selected') : t('ui.delete_selected_title', { values: { count } });
export const deleteQuestion = (count: number, t: Translate): string => t('ui.delete_question', { values: { count } });
export const sendTitle = (count: number, t: Translate): string =>
  count === 1 ? t('ui.send_one_title') : t('ui.send_many_title', { values: { count } });
export const sortTitle = (column: string, t: Translate): string => t('ui.sort_by', { values: { column } });
