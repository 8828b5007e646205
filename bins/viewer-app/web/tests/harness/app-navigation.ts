// The router's navigation as the harness offers it: recorded, never followed.
export const navigations: string[] = [];

export async function goto(path: string): Promise<void> {
  navigations.push(path);
}
