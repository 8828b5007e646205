// Texts of the file browser that are not in the catalogue.

export const CROSS_HOST_FOLDER = "Cross-host folder copy isn't implemented yet — pick individual files for now.";
export const LOCAL_FOLDER_COPY = "Local→local folder copy isn't implemented yet — pick individual files for now.";

export const deleteTitle = (count: number): string =>
  count === 0 ? 'Select files or folders to delete' : `Delete ${count} selected item(s) to the Recycle Bin`;
export const deleteQuestion = (count: number): string => `Delete ${count} item(s) to the Recycle Bin?`;
export const sendTitle = (count: number): string =>
  count === 1 ? 'Send the selected item to the other pane' : `Send ${count} selected items to the other pane`;
export const sortTitle = (label: string): string => `Sort by ${label}`;
